// The example game's sound: a LoadAdapter that finds clips in bundles by resource path (group
// name, then sound name, with the ".wav" extension: "Sounds" and "Chime" give the asset
// Chime.wav of bundle resources_sounds), and the scene object that carries the sound manager
// with the two music sources and four effect sources it needs.
#pragma once

#include <string>
#include <typeinfo>

#include "engine/audio_source.h"
#include "services/load_adapter.h"
#include "services/sound_manager.h"

namespace example_game {

class BundleClipLoader : public LoadAdapter {
 public:
  engine::Handle<engine::Object> Load(const std::string& abName, const std::string& fileName,
                                      const std::type_info& objType) override;
};

// Creates the "Sound" scene object with a SoundManager wired to its sources and installs the
// bundle clip loader. The manager's start step runs at the beginning of the next frame.
engine::Handle<SoundManager> CreateSoundManager();

// "playing Chime.wav (0.30 s), volume 1, loop off, bypasses effects, ignores listener pause".
std::string DescribeSource(const engine::AudioSource& source);

}  // namespace example_game
