// LoadAdapter: the clip loader that the game installs into the sound manager. It answers an
// asset for a group (bundle) name, a file name and the wanted asset type, or nothing.
#pragma once

#include <string>
#include <typeinfo>

#include "engine/object.h"

class LoadAdapter {
 public:
  virtual ~LoadAdapter() = default;
  LoadAdapter(const LoadAdapter&) = delete;
  LoadAdapter& operator=(const LoadAdapter&) = delete;

  // May throw; the error passes to whoever asked for the sound.
  virtual engine::Handle<engine::Object> Load(const std::string& abName,
                                              const std::string& fileName,
                                              const std::type_info& objType) = 0;

 protected:
  LoadAdapter() = default;
};
