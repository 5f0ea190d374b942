/*
 * Drives sources through play requests, the shared listener pause and cloning, then checks the
 * resulting state, audibility and request history.
 */
#include "engine/audio_source.h"

#include <gtest/gtest.h>

#include "engine/player.h"
#include "testsupport/temp_dir.h"

namespace {

using engine::AudioSource;
using Kind = AudioSource::Event::Kind;

// Members are built in declaration order, and the order matters: the player takes the directory's
// path, and the source is added to the object made before it. Destruction runs the other way
// round, so the handles go before the player.
class AudioSourceTest : public ::testing::Test {
 protected:
  qmtest::TempDir dir_;
  engine::Player player_{engine::PlayerSettings{.persistentDataPath = dir_.path()}};
  engine::Handle<engine::GameObject> object_ = engine::GameObject::Create("speaker");
  engine::Handle<AudioSource> source_ = object_->AddComponent<AudioSource>();
  engine::Handle<engine::AudioClip> clip_ = engine::MakeObject<engine::AudioClip>("theme", 3.5f);
};

TEST_F(AudioSourceTest, PlayStatesFollowRequests) {
  source_->clip(clip_);
  source_->Play();
  EXPECT_TRUE(source_->isAudible());
  source_->Pause();
  EXPECT_EQ(source_->state(), AudioSource::State::Paused);
  EXPECT_FALSE(source_->isAudible());
  source_->UnPause();
  EXPECT_TRUE(source_->isPlaying());
  // A volume of 0 silences the source without changing its state, which is still Playing here.
  source_->volume(0);
  EXPECT_FALSE(source_->isAudible());
  source_->Stop();
  // Resuming a stopped source does not start it.
  source_->UnPause();
  EXPECT_EQ(source_->state(), AudioSource::State::Stopped);
  std::vector<Kind> kinds;
  for (const auto& event : source_->events()) kinds.push_back(event.kind);
  // The second UnPause changed nothing but is still in the history.
  EXPECT_EQ(kinds,
            (std::vector<Kind>{Kind::Play, Kind::Pause, Kind::UnPause, Kind::Stop, Kind::UnPause}));
}

TEST_F(AudioSourceTest, OneShotsLeaveTheAssignedClip) {
  auto shot = engine::MakeObject<engine::AudioClip>("click");
  source_->clip(clip_);
  source_->PlayOneShot(shot, 0.5f);
  EXPECT_TRUE(source_->clip() == clip_);
  // A one-shot leaves the play state alone too, so a stopped source stays stopped.
  EXPECT_EQ(source_->state(), AudioSource::State::Stopped);
  ASSERT_EQ(source_->events().size(), 1u);
  EXPECT_TRUE(source_->events()[0].clip == shot);
  EXPECT_EQ(source_->events()[0].volumeScale, 0.5f);
}

TEST_F(AudioSourceTest, ListenerPauseSilencesAllButExemptSources) {
  auto other = object_->AddComponent<AudioSource>();
  for (const auto& source : {source_, other}) {
    source->clip(clip_);
    source->Play();
  }
  other->ignoreListenerPause(true);
  engine::AudioListener::pause(true);
  EXPECT_FALSE(source_->isAudible());
  EXPECT_TRUE(other->isAudible());
  // Besides checking that sound returns, this clears a process-wide flag that would otherwise stay
  // set for later tests in the same run.
  engine::AudioListener::pause(false);
  EXPECT_TRUE(source_->isAudible());
}

TEST_F(AudioSourceTest, InstantiateCopiesTheSettingsNotThePlayState) {
  source_->clip(clip_);
  source_->volume(0.25f);
  source_->loop(true);
  source_->bypassEffects(true);
  // Gives the original a Playing state and one event, so that the checks for a stopped copy with
  // no events prove something.
  source_->Play();
  auto copy = engine::Instantiate(object_)->GetComponent<AudioSource>();
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->clip() == clip_);
  EXPECT_EQ(copy->volume(), 0.25f);
  EXPECT_TRUE(copy->loop());
  EXPECT_TRUE(copy->bypassEffects());
  EXPECT_EQ(copy->state(), AudioSource::State::Stopped);
  EXPECT_TRUE(copy->events().empty());
}

}  // namespace
