// AudioSource: the component that plays clips, and AudioListener, the global listener pause.
//
// No sound reaches a speaker: a source keeps the state a mixer would read (clip, volume, loop,
// play state, effect bypass, listener-pause exemption) and a history of every request made of
// it, so that playback can be observed. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/audio_clip.h"
#include "engine/game_object.h"

namespace engine {

class AudioListener {
 public:
  // While set, every source that does not ignore the listener pause falls silent.
  static bool pause();
  static void pause(bool value);
};

class AudioSource : public Component {
 public:
  enum class State { Stopped, Playing, Paused };

  // One request made of the source, in the order made.
  struct Event {
    enum class Kind { Play, PlayOneShot, Stop, Pause, UnPause } kind;
    Handle<AudioClip> clip;  // the clip played (for Play, the assigned clip; may be empty)
    float volumeScale = 1;   // for PlayOneShot
  };

  Handle<AudioClip> clip() const { return clip_; }
  void clip(Handle<AudioClip> value) { clip_ = std::move(value); }
  float volume() const { return volume_; }
  // Stored as given; clamping is left to whoever mixes.
  void volume(float value) { volume_ = value; }
  bool loop() const { return loop_; }
  void loop(bool value) { loop_ = value; }
  bool bypassEffects() const { return bypass_effects_; }
  void bypassEffects(bool value) { bypass_effects_ = value; }
  bool ignoreListenerPause() const { return ignore_listener_pause_; }
  void ignoreListenerPause(bool value) { ignore_listener_pause_ = value; }

  // Starts the assigned clip from the beginning (also with no clip: the source then plays
  // silence).
  void Play();
  // Plays `clip` once over whatever the source plays, leaving its assigned clip alone.
  void PlayOneShot(const Handle<AudioClip>& clip, float volumeScale = 1);
  void Stop();
  // Pause holds a playing source; UnPause resumes a paused one.
  void Pause();
  void UnPause();

  State state() const { return state_; }
  bool isPlaying() const { return state_ == State::Playing; }
  // Whether the source would be heard now: playing a clip, not muted, and not held by the
  // listener pause unless it ignores it.
  bool isAudible() const;
  const std::vector<Event>& events() const { return events_; }

  std::shared_ptr<Component> Clone() const override;

 private:
  Handle<AudioClip> clip_;
  float volume_ = 1;
  bool loop_ = false;
  bool bypass_effects_ = false;
  bool ignore_listener_pause_ = false;
  State state_ = State::Stopped;
  std::vector<Event> events_;
};

}  // namespace engine
