#include "services/sound_manager.h"

#include <optional>

#include "engine/player_prefs.h"
#include "engine/process_state.h"
#include "services/component_handle.h"

engine::Handle<SoundManager> SoundManager::instance;
// A test binary runs many starts in one process; each begins with the class's state as loaded.
std::shared_ptr<LoadAdapter> SoundManager::_loadAdapter =
    engine::ResetWithTheProcess(std::shared_ptr<LoadAdapter>(), [] {
      instance = {};
      _loadAdapter.reset();
    });

namespace {

using engine::AudioClip;
using engine::AudioSource;
using engine::Handle;
using SourceList = SoundManager::SourceList;

const char* const kSoundSwitchKey = "S_PREF_SOUND_OPEN";
const char* const kMusicSwitchKey = "S_PREF_MUSIC_OPEN";

// Returns a reference to the array's own entry. The negative test keeps the cast to an unsigned
// size to non-negative values. With four entries, 0 to 3 pass, while -1 and 4 throw.
Handle<AudioSource>& At(SourceList& sources, int index, const char* arrayName) {
  if (index < 0 || static_cast<std::size_t>(index) >= sources.size()) {
    throw std::out_of_range(std::string(arrayName) + " has no entry " + std::to_string(index) +
                            " (it holds " + std::to_string(sources.size()) + ")");
  }
  return sources[static_cast<std::size_t>(index)];
}

// The index is checked before the entry, so a bad index gives std::out_of_range and an absent
// source gives MissingAudioSourceError.
AudioSource& Require(SourceList& sources, int index, const char* arrayName) {
  Handle<AudioSource>& source = At(sources, index, arrayName);
  if (!source) {
    throw MissingAudioSourceError(std::string(arrayName) + "[" + std::to_string(index) +
                                  "] is empty or destroyed");
  }
  return *source;
}

// Forgives an absent entry but not a bad index, which still throws from At.
void SetVolumeIfPresent(SourceList& sources, int index, const char* arrayName, float volume) {
  Handle<AudioSource>& source = At(sources, index, arrayName);
  if (source) source->volume(volume);
}

// The clip for a name-based play operation: nothing when no loader is installed (the operation
// then stops), else the loaded clip, empty when the loader answered something else.
std::optional<Handle<AudioClip>> LoadClip(const std::shared_ptr<LoadAdapter>& adapter,
                                          const std::string& group, const std::string& soundName) {
  if (!adapter) return std::nullopt;
  Handle<engine::Object> asset = adapter->Load(group, soundName, typeid(AudioClip));
  return engine::HandleCast<AudioClip>(asset);
}

}  // namespace

Handle<SoundManager> SoundManager::Instance() {
  return instance;
}

// The loader belongs to the class, so it stays installed when a manager is destroyed and serves
// the next one.
void SoundManager::SetLoadAdapter(std::shared_ptr<LoadAdapter> adapter) {
  _loadAdapter = std::move(adapter);
}

void SoundManager::Awake() {
  instance = qm::HandleOf(*this);
}

void SoundManager::Start() {
  // An unset key reads as 1, so both switches are on by default. Just a stored 0 mutes; a stored 2
  // counts as on.
  if (engine::PlayerPrefs::GetInt(kSoundSwitchKey, 1) == 0) CloseAllSound();
  if (engine::PlayerPrefs::GetInt(kMusicSwitchKey, 1) == 0) CloseAllBGM();
  // Music is not processed by effects and keeps playing while the listener is paused.
  for (const auto& source : BGMSource) {
    if (!source) continue;
    source->bypassEffects(true);
    source->ignoreListenerPause(true);
  }
}

void SoundManager::PlaySound(const std::string& soundName, const std::string& groupName) {
  auto clip = LoadClip(_loadAdapter, groupName, soundName);
  if (!clip) return;
  // A one-shot leaves the source's own clip as it was, unlike the overload below.
  Require(SoundSource, 0, "SoundSource").PlayOneShot(*clip);
}

void SoundManager::PlaySound(const Handle<AudioClip>& clip) {
  AudioSource& source = Require(SoundSource, 0, "SoundSource");
  source.clip(clip);
  source.Play();
}

// The loader is asked before the source is checked, so a missing source is reported after the
// load.
void SoundManager::PlayOn(SourceList& sources, const char* arrayName, int index,
                          const std::string& soundName, const std::string& group) {
  auto clip = LoadClip(_loadAdapter, group, soundName);
  // Just a missing loader ends the call here. An empty clip handle goes on, replaces the source's
  // clip and is played.
  if (!clip) return;
  AudioSource& source = Require(sources, index, arrayName);
  source.clip(*clip);
  source.Play();
}

void SoundManager::PlayBGM(const std::string& soundName, const std::string& group) {
  PlayOn(BGMSource, "BGMSource", 0, soundName, group);
}

void SoundManager::SlotPlayBGM(const std::string& soundName, const std::string& group) {
  PlayOn(BGMSource, "BGMSource", 1, soundName, group);
}

void SoundManager::SlotPlayOneShot(const std::string& soundName, const std::string& groupName) {
  auto clip = LoadClip(_loadAdapter, groupName, soundName);
  if (!clip) return;
  Require(SoundSource, 1, "SoundSource").PlayOneShot(*clip);
}

void SoundManager::PlaySoundPro(const std::string& soundName, const std::string& groupName,
                                int AudioIndex, bool Loop) {
  auto clip = LoadClip(_loadAdapter, groupName, soundName);
  if (!clip) return;
  AudioSource& source = Require(SoundSource, AudioIndex, "SoundSource");
  // The loop flag stays on the source. After a looping call with index 0, PlaySound with a clip
  // plays looped too, because it does not set the flag.
  source.loop(Loop);
  source.clip(*clip);
  source.Play();
}

void SoundManager::SlotPlaySound(const std::string& soundName, const std::string& groupName,
                                 int AudioIndex, bool Loop) {
  PlaySoundPro(soundName, groupName, AudioIndex, Loop);
}

void SoundManager::CloseSoundPro(int AudioIndex) {
  Require(SoundSource, AudioIndex, "SoundSource").Stop();
}

// Treats an absent entry as already stopped, where CloseSoundPro throws. A bad index throws in
// both.
void SoundManager::SlotStopSoundPro(int AudioIndex) {
  Handle<AudioSource>& source = At(SoundSource, AudioIndex, "SoundSource");
  if (source) source->Stop();
}

void SoundManager::CloseSound() {
  SlotStopSoundPro(0);
}

void SoundManager::CloseBGM() {
  Handle<AudioSource>& source = At(BGMSource, 0, "BGMSource");
  if (source) source->Stop();
}

// Leaves Soundvolume alone, so PlayAllSound can bring it back.
void SoundManager::CloseAllSound() {
  isAllSoundPlay = false;
  for (const auto& source : SoundSource) {
    if (source) source->volume(0);
  }
}

// Gives the slot sources the main sound volume as well. With 0.3 set on slot 2 and 0.7 as the
// sound value, switching off and on leaves slot 2 at 0.7.
void SoundManager::PlayAllSound() {
  isAllSoundPlay = true;
  for (const auto& source : SoundSource) {
    if (source) source->volume(Soundvolume);
  }
}

// Works on entries 0 and 1 by index, so the array must hold both, though either may be empty. If
// the second is missing, the flag and the first source have already changed when the exception
// leaves.
void SoundManager::CloseAllBGM() {
  isAllBGMPlay = false;
  SetVolumeIfPresent(BGMSource, 0, "BGMSource", 0);
  SetVolumeIfPresent(BGMSource, 1, "BGMSource", 0);
}

void SoundManager::PlayAllBGM() {
  isAllBGMPlay = true;
  SetVolumeIfPresent(BGMSource, 0, "BGMSource", BGMvolume);
  SetVolumeIfPresent(BGMSource, 1, "BGMSource", SlotBGMvolume);
}

void SoundManager::SetBGMValue(float val) {
  BGMvolume = val;
  // While music is off the source stays muted and its index is not checked; PlayAllBGM applies the
  // value later.
  if (isAllBGMPlay) SetVolumeIfPresent(BGMSource, 0, "BGMSource", val);
}

void SoundManager::SetSlotBGMValue(float val) {
  SlotBGMvolume = val;
  if (isAllBGMPlay) SetVolumeIfPresent(BGMSource, 1, "BGMSource", val);
}

void SoundManager::SetSoundValue(float val) {
  Soundvolume = val;
  // Reaches source 0 at once; the other effect sources take this volume at the next PlayAllSound.
  if (isAllSoundPlay) SetVolumeIfPresent(SoundSource, 0, "SoundSource", val);
}

void SoundManager::SetSlotSoundValue(float val, int index) {
  SlotSoundvolume = val;
  if (isAllSoundPlay) SetVolumeIfPresent(SoundSource, index, "SoundSource", val);
}

float SoundManager::GetBGMValue() {
  Handle<AudioSource>& source = At(BGMSource, 0, "BGMSource");
  return source ? source->volume() : 0.0f;
}

float SoundManager::GetSlotBGMValue() {
  Handle<AudioSource>& source = At(BGMSource, 1, "BGMSource");
  return source ? source->volume() : 0.0f;
}

// The destroyed check comes before the arrays are read, so a call on a dead manager neither throws
// nor touches a source. After it, a bad index throws and an absent entry is skipped.
void SoundManager::SetPaused(SourceList& sources, const char* arrayName, int index, bool paused) {
  // Scripts may still hold a manager whose component is gone.
  if (IsDestroyed()) return;
  Handle<AudioSource>& source = At(sources, index, arrayName);
  if (!source) return;
  if (paused) {
    source->Pause();
  } else {
    source->UnPause();
  }
}

void SoundManager::PauseBGM() {
  SetPaused(BGMSource, "BGMSource", 0, true);
}
void SoundManager::UnPauseBGM() {
  SetPaused(BGMSource, "BGMSource", 0, false);
}
void SoundManager::SlotPauseBGM() {
  SetPaused(BGMSource, "BGMSource", 1, true);
}
void SoundManager::SlotUnPauseBGM() {
  SetPaused(BGMSource, "BGMSource", 1, false);
}

// Runs over 1 to 3 whatever the array's size. With three entries, slots 1 and 2 are paused before
// index 3 throws.
void SoundManager::PauseSlotSound() {
  for (int index = 1; index <= 3; ++index) SetPaused(SoundSource, "SoundSource", index, true);
}

void SoundManager::UnPauseSlotSound() {
  for (int index = 1; index <= 3; ++index) SetPaused(SoundSource, "SoundSource", index, false);
}
