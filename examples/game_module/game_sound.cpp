/*
 * Connects the sound manager to bundled clips and to the audio sources it plays through, and
 * describes a source as text for the log. The manager and its sources share one scene object that
 * survives scene changes. Clips are looked up through the installed adapter, which joins group and
 * sound name into a resource path.
 */
#include "game_sound.h"

#include <cstdio>
#include <memory>

#include "engine/audio_clip.h"
#include "engine/game_object.h"
#include "hotfix/ace_hot_fix_res_manager.h"

namespace example_game {

using QuillmereMain::AceHotFix::AceHotFixResManager;

engine::Handle<engine::Object> BundleClipLoader::Load(const std::string& abName,
                                                      const std::string& fileName,
                                                      const std::type_info& objType) {
  // Only a request for exactly AudioClip names an asset type; other requests pass an empty one.
  std::string type = objType == typeid(engine::AudioClip) ? engine::AudioClip::kAssetType : "";
  return AceHotFixResManager::LoadAsset(abName + "/" + fileName, ".wav", type);
}

engine::Handle<SoundManager> CreateSoundManager() {
  auto object = engine::GameObject::Create("Sound");
  engine::DontDestroyOnLoad(object);
  SoundManager::SourceList music;
  SoundManager::SourceList effects;
  for (int i = 0; i < 2; ++i) music.push_back(object->AddComponent<engine::AudioSource>());
  for (int i = 0; i < 4; ++i) effects.push_back(object->AddComponent<engine::AudioSource>());
  auto manager = object->AddComponent<SoundManager>();
  // Both lists must be filled before the next frame, when the manager's start step runs.
  manager->BGMSource = std::move(music);
  manager->SoundSource = std::move(effects);
  SoundManager::SetLoadAdapter(std::make_shared<BundleClipLoader>());
  return manager;
}

// State and clip come before the first comma because the game's summary cuts the text there,
// giving for example "playing Chime.wav (0.30 s)".
std::string DescribeSource(const engine::AudioSource& source) {
  const char* state = source.state() == engine::AudioSource::State::Playing  ? "playing"
                      : source.state() == engine::AudioSource::State::Paused ? "paused"
                                                                             : "stopped";
  std::string clip = "no clip";
  if (source.clip()) {
    char length[32];
    std::snprintf(length, sizeof length, " (%.2f s)", source.clip()->length());
    clip = source.clip()->name() + length;
  }
  char volume[16];
  // %g drops trailing zeros, so 1.0 prints as "1" and 0.5 as "0.5".
  std::snprintf(volume, sizeof volume, "%g", source.volume());
  std::string text = std::string(state) + " " + clip + ", volume " + volume + ", loop " +
                     (source.loop() ? "on" : "off");
  if (source.bypassEffects()) text += ", bypasses effects";
  if (source.ignoreListenerPause()) text += ", ignores listener pause";
  // One-shots are read from the source's events, since they carry their own clip, which may be
  // null.
  for (const auto& event : source.events()) {
    if (event.kind != engine::AudioSource::Event::Kind::PlayOneShot) continue;
    text += ", one-shot of " + (event.clip ? event.clip->name() : std::string("no clip"));
  }
  return text;
}

}  // namespace example_game
