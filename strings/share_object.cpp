#include "strings/share_object.h"
#include "engine/process_state.h"

std::map<std::string, std::any> QuillmereMainShareObject::_objects;
// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess =
    engine::OnProcessReset([] { QuillmereMainShareObject::Clear(); });

void QuillmereMainShareObject::Add(const std::string& key, std::any value) {
  _objects.insert_or_assign(key, std::move(value));
}

std::any QuillmereMainShareObject::Get(const std::string& key) {
  auto it = _objects.find(key);
  return it == _objects.end() ? std::any() : it->second;
}

bool QuillmereMainShareObject::ContainsKey(const std::string& key) {
  return _objects.contains(key);
}

bool QuillmereMainShareObject::Has(const std::string& key) {
  return _objects.contains(key);
}

void QuillmereMainShareObject::Remove(const std::string& key) {
  _objects.erase(key);
}

void QuillmereMainShareObject::Clear() {
  _objects.clear();
}

std::map<std::string, std::any>& QuillmereMainShareObject::objs() {
  return _objects;
}
