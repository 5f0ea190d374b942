#include "engine/audio_source.h"

#include "engine/process_state.h"

namespace engine {

namespace {
bool listener_paused = false;
// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess = OnProcessReset([] { listener_paused = false; });
}  // namespace

bool AudioListener::pause() {
  return listener_paused;
}
void AudioListener::pause(bool value) {
  listener_paused = value;
}

void AudioSource::Play() {
  state_ = State::Playing;
  events_.push_back({Event::Kind::Play, clip_});
}

void AudioSource::PlayOneShot(const Handle<AudioClip>& clip, float volumeScale) {
  events_.push_back({Event::Kind::PlayOneShot, clip, volumeScale});
}

void AudioSource::Stop() {
  state_ = State::Stopped;
  events_.push_back({Event::Kind::Stop, {}});
}

void AudioSource::Pause() {
  // The request is logged even when the state does not change.
  if (state_ == State::Playing) state_ = State::Paused;
  events_.push_back({Event::Kind::Pause, {}});
}

void AudioSource::UnPause() {
  if (state_ == State::Paused) state_ = State::Playing;
  events_.push_back({Event::Kind::UnPause, {}});
}

bool AudioSource::isAudible() const {
  if (state_ != State::Playing || !clip_ || volume_ <= 0) return false;
  return ignore_listener_pause_ || !AudioListener::pause();
}

std::shared_ptr<Component> AudioSource::Clone() const {
  // State and history keep their defaults in the copy. A new setting has to be copied here by hand
  // or clones lose it.
  auto copy = std::make_shared<AudioSource>();
  copy->clip_ = clip_;
  copy->volume_ = volume_;
  copy->loop_ = loop_;
  copy->bypass_effects_ = bypass_effects_;
  copy->ignore_listener_pause_ = ignore_listener_pause_;
  return copy;
}

}  // namespace engine
