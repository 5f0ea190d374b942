// SoundManager: the component through which the game plays music and sound effects on the
// audio sources wired into it, with remembered volumes and on/off switches.
//
// The switches work by volume: switching off mutes the sources and lets them play on; switching
// on restores the remembered volumes. Play operations never look at the switches. Clips come by
// name from the class-wide LoadAdapter; without one, name-based playback does nothing. At start
// the stored switches "S_PREF_SOUND_OPEN" and "S_PREF_MUSIC_OPEN" (0 = off) are applied and the
// music sources are set to bypass effects and to ignore the listener pause.
//
// Errors: an index outside an array throws std::out_of_range; an operation that needs a source
// (the play forms and CloseSoundPro) throws MissingAudioSourceError for an empty or destroyed
// entry. Steps taken before the failure stay. Main thread only.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/audio_source.h"
#include "engine/game_object.h"
#include "services/load_adapter.h"

class MissingAudioSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SoundManager : public engine::Component {
 public:
  using SourceList = std::vector<engine::Handle<engine::AudioSource>>;

  // Effect sources: 0 is the main one, 1 to 3 the slot sources.
  SourceList SoundSource;
  // Music sources: 0 is the main one, 1 the slot music.
  SourceList BGMSource;
  bool isAllBGMPlay = true;
  bool isAllSoundPlay = true;

  // The manager most recently created (it stays, also once destroyed, until the next one).
  static engine::Handle<SoundManager> Instance();
  // Replaces the clip loader; nullptr disables name-based playback.
  static void SetLoadAdapter(std::shared_ptr<LoadAdapter> adapter);

  void PlaySound(const std::string& soundName, const std::string& groupName);
  void PlaySound(const engine::Handle<engine::AudioClip>& clip);
  void PlayBGM(const std::string& soundName, const std::string& group);
  void SlotPlayBGM(const std::string& soundName, const std::string& group);
  void SlotPlayOneShot(const std::string& soundName, const std::string& groupName);
  void PlaySoundPro(const std::string& soundName, const std::string& groupName, int AudioIndex,
                    bool Loop);
  void SlotPlaySound(const std::string& soundName, const std::string& groupName, int AudioIndex,
                     bool Loop);
  void CloseSoundPro(int AudioIndex);
  void SlotStopSoundPro(int AudioIndex);
  void CloseSound();
  void CloseBGM();

  void CloseAllSound();
  void PlayAllSound();
  void CloseAllBGM();
  void PlayAllBGM();

  void SetBGMValue(float val);
  void SetSlotBGMValue(float val);
  void SetSoundValue(float val);
  void SetSlotSoundValue(float val, int index);
  // The source's own volume (0 while muted), or 0 when the source is absent.
  float GetBGMValue();
  float GetSlotBGMValue();

  void PauseBGM();
  void UnPauseBGM();
  void SlotPauseBGM();
  void SlotUnPauseBGM();
  void PauseSlotSound();
  void UnPauseSlotSound();

 protected:
  void Awake() override;
  void Start() override;

 private:
  void PlayOn(SourceList& sources, const char* arrayName, int index, const std::string& soundName,
              const std::string& group);
  void SetPaused(SourceList& sources, const char* arrayName, int index, bool paused);

  float BGMvolume = 1;
  float SlotBGMvolume = 1;
  float Soundvolume = 1;
  float SlotSoundvolume = 1;

  static engine::Handle<SoundManager> instance;
  static std::shared_ptr<LoadAdapter> _loadAdapter;
};
