/*
 * Drives SoundManager with audio sources under an engine player and with a clip loader backed by a
 * map. StartManager ticks the player once so that the stored switches are applied, which is why
 * preferences have to be set before it is called. InstallAdapter sets the class-wide loader, and
 * tests that play by name call it after creating the manager. Volumes, flags and the event list
 * kept by each source then show which source was reached and how.
 */
#include "services/sound_manager.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/player.h"
#include "engine/player_prefs.h"
#include "engine/resources.h"
#include "testsupport/temp_dir.h"

namespace {

using engine::AudioClip;
using engine::AudioSource;
using engine::Handle;
using Kind = AudioSource::Event::Kind;

// Answers clips by "group/name"; any other name gets a non-clip asset.
class MapAdapter : public LoadAdapter {
 public:
  // Logs the request before the lookup, so misses are recorded too. The text asset returned for a
  // miss makes the manager's cast to AudioClip yield an empty handle.
  Handle<engine::Object> Load(const std::string& abName, const std::string& fileName,
                              const std::type_info& objType) override {
    requests.push_back(abName + "/" + fileName);
    EXPECT_TRUE(objType == typeid(AudioClip));
    auto found = clips.find(abName + "/" + fileName);
    if (found != clips.end()) return found->second;
    return engine::MakeObject<engine::TextAsset>("texture", std::vector<std::uint8_t>{});
  }
  std::map<std::string, Handle<AudioClip>> clips;
  std::vector<std::string> requests;
};

class SoundManagerTest : public ::testing::Test {
 protected:
  // Two music sources at 0.8 and 0.6 and four effect sources at 0.9, as a scene would wire them.
  Handle<SoundManager> MakeManager() {
    auto object = engine::GameObject::Create("sound");
    // The arrays are filled before a tick happens, because Start reads them.
    auto manager = object->AddComponent<SoundManager>();
    for (float volume : {0.8f, 0.6f}) {
      auto source = object->AddComponent<AudioSource>();
      source->volume(volume);
      manager->BGMSource.push_back(source);
    }
    // Four entries cover the main source and slots 1 to 3, the range that PauseSlotSound walks.
    for (int i = 0; i < 4; ++i) {
      auto source = object->AddComponent<AudioSource>();
      source->volume(0.9f);
      manager->SoundSource.push_back(source);
    }
    return manager;
  }
  Handle<SoundManager> StartManager() {
    auto manager = MakeManager();
    // The tick lets Start run. The manager reads the preferences there and nowhere else, so later
    // changes to them do not affect it.
    player_.Tick();
    return manager;
  }
  // Keys put the group first, while play calls take the name first: PlayBGM("theme", "music") asks
  // for "music/theme". The returned pointer shares the loader, so a test can read its requests
  // afterwards.
  std::shared_ptr<MapAdapter> InstallAdapter() {
    auto adapter = std::make_shared<MapAdapter>();
    adapter->clips["music/theme"] = theme_;
    adapter->clips["sfx/click"] = click_;
    SoundManager::SetLoadAdapter(adapter);
    return adapter;
  }

  qmtest::TempDir dir_;
  // Built after the directory whose path it takes. The clip handles declared below are released
  // before the player is destroyed.
  engine::Player player_{engine::PlayerSettings{.persistentDataPath = dir_.path()}};
  Handle<AudioClip> theme_ = engine::MakeObject<AudioClip>("theme");
  Handle<AudioClip> click_ = engine::MakeObject<AudioClip>("click");
};

TEST_F(SoundManagerTest, StoredSwitchesAtStart) {
  struct Case {
    std::optional<int> sound;
    std::optional<int> music;
    bool soundOn;
    bool musicOn;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, true, true}, Case{2, 0, true, false},
                        Case{0, 1, false, true}}) {
    // The rounds share one player, so clearing both keys makes an empty optional mean an unset key
    // whatever the round before stored.
    engine::PlayerPrefs::DeleteKey("S_PREF_SOUND_OPEN");
    engine::PlayerPrefs::DeleteKey("S_PREF_MUSIC_OPEN");
    if (c.sound) engine::PlayerPrefs::SetInt("S_PREF_SOUND_OPEN", *c.sound);
    if (c.music) engine::PlayerPrefs::SetInt("S_PREF_MUSIC_OPEN", *c.music);
    auto manager = StartManager();
    EXPECT_EQ(manager->isAllSoundPlay, c.soundOn);
    EXPECT_EQ(manager->isAllBGMPlay, c.musicOn);
    for (const auto& source : manager->SoundSource) {
      // With the switch on, Start leaves the wired 0.9 alone and does not push the remembered
      // volume of 1.
      EXPECT_EQ(source->volume(), c.soundOn ? 0.9f : 0.0f);
    }
    EXPECT_EQ(manager->BGMSource[0]->volume(), c.musicOn ? 0.8f : 0.0f);
    EXPECT_EQ(manager->BGMSource[1]->volume(), c.musicOn ? 0.6f : 0.0f);
    EXPECT_EQ(manager->GetBGMValue(), c.musicOn ? 0.8f : 0.0f);
    for (const auto& source : manager->BGMSource) {
      // These settings hold with music off as well, since Start makes them after applying the
      // switches.
      EXPECT_TRUE(source->bypassEffects());
      EXPECT_TRUE(source->ignoreListenerPause());
    }
    EXPECT_FALSE(manager->SoundSource[0]->ignoreListenerPause());
  }
}

TEST_F(SoundManagerTest, MusicOffThenVolumesAreRememberedForSwitchOn) {
  engine::PlayerPrefs::SetInt("S_PREF_MUSIC_OPEN", 0);
  auto manager = StartManager();
  InstallAdapter();
  manager->PlayBGM("theme", "music");
  EXPECT_TRUE(manager->BGMSource[0]->clip() == theme_);
  EXPECT_TRUE(manager->BGMSource[0]->isPlaying());
  // Playing ignores the switch: the source runs, but at volume 0 it cannot be heard.
  EXPECT_FALSE(manager->BGMSource[0]->isAudible());
  manager->SetBGMValue(0.5f);
  // The setter just stored 0.5, because music is off.
  EXPECT_EQ(manager->GetBGMValue(), 0.0f);
  manager->PlayAllBGM();
  EXPECT_EQ(manager->GetBGMValue(), 0.5f);
  // The slot volume was never set, so switching on gives its initial 1 and not the wired 0.6.
  EXPECT_EQ(manager->GetSlotBGMValue(), 1.0f);
}

TEST_F(SoundManagerTest, SwitchingSoundOnRestoresOneVolumeForEverySource) {
  auto manager = StartManager();
  // Sound is on, so slot 2 takes 0.3 at once.
  manager->SetSlotSoundValue(0.3f, 2);
  EXPECT_EQ(manager->SoundSource[2]->volume(), 0.3f);
  manager->SetSoundValue(0.7f);
  manager->CloseAllSound();
  for (const auto& source : manager->SoundSource) EXPECT_EQ(source->volume(), 0.0f);
  // While off, setters only remember, even for an index outside the array.
  manager->SetSlotSoundValue(0.2f, 99);
  manager->PlayAllSound();
  // Slot 2 comes back at 0.7, not at its earlier 0.3 or the 0.2 set while off, because
  // PlayAllSound uses one volume for the whole array.
  for (const auto& source : manager->SoundSource) EXPECT_EQ(source->volume(), 0.7f);
  // With sound on again the setter looks up the index, and 99 is outside the four entries.
  EXPECT_THROW(manager->SetSlotSoundValue(0.2f, 99), std::out_of_range);
  // Writing the flag directly changes no volume.
  manager->isAllSoundPlay = false;
  EXPECT_EQ(manager->SoundSource[0]->volume(), 0.7f);
}

TEST_F(SoundManagerTest, PlayOperationsReachTheirSources) {
  auto manager = StartManager();
  auto adapter = InstallAdapter();
  manager->PlaySound("click", "sfx");
  manager->SlotPlayOneShot("click", "sfx");
  manager->SlotPlayBGM("theme", "music");
  manager->PlaySoundPro("click", "sfx", 3, true);
  manager->PlaySound(theme_);
  // Five play calls make four requests, since the overload that takes a clip does not use the
  // loader.
  EXPECT_EQ(adapter->requests,
            (std::vector<std::string>{"sfx/click", "sfx/click", "music/theme", "sfx/click"}));
  // Source 0 was used twice, first for the one-shot by name and last for the clip passed directly.
  const auto& first = manager->SoundSource[0]->events();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].kind, Kind::PlayOneShot);
  EXPECT_TRUE(first[0].clip == click_);
  EXPECT_EQ(first[1].kind, Kind::Play);
  EXPECT_TRUE(manager->SoundSource[0]->clip() == theme_);
  EXPECT_EQ(manager->SoundSource[1]->events().at(0).kind, Kind::PlayOneShot);
  // The one-shot left this source's own clip unset, while Play on source 0 needed the clip
  // assigned.
  EXPECT_TRUE(manager->SoundSource[1]->clip() == nullptr);
  EXPECT_TRUE(manager->BGMSource[1]->clip() == theme_);
  EXPECT_TRUE(manager->SoundSource[3]->loop());
  EXPECT_TRUE(manager->SoundSource[3]->isPlaying());
  manager->CloseSoundPro(3);
  manager->CloseSound();
  manager->CloseBGM();
  EXPECT_FALSE(manager->SoundSource[3]->isPlaying());
  // Main music was never started here, as SlotPlayBGM uses source 1, yet Stop is still sent and
  // recorded.
  EXPECT_EQ(manager->BGMSource[0]->events().back().kind, Kind::Stop);
}

TEST_F(SoundManagerTest, WithoutAClipLoaderOrAClipNothingFails) {
  auto manager = StartManager();
  manager->PlaySound("click", "sfx");
  manager->PlaySoundPro("click", "sfx", 42, true);  // returns before the index is looked at
  EXPECT_TRUE(manager->SoundSource[0]->events().empty());
  InstallAdapter();
  manager->PlayBGM("not-a-clip", "music");
  EXPECT_TRUE(manager->BGMSource[0]->clip() == nullptr);
  // A failed load empties the clip, but Play is called all the same and the source reports that it
  // is playing.
  EXPECT_TRUE(manager->BGMSource[0]->isPlaying());
  SoundManager::SetLoadAdapter(nullptr);
  manager->PlayBGM("theme", "music");
  // Without a loader the last call returns before it touches the source, so the single event comes
  // from the earlier call.
  EXPECT_EQ(manager->BGMSource[0]->events().size(), 1u);
}

TEST_F(SoundManagerTest, MissingSourcesAndBadIndices) {
  auto manager = StartManager();
  InstallAdapter();
  manager->SoundSource[2] = nullptr;
  // This stop skips the empty entry; the two calls after it insist on a source and throw.
  manager->SlotStopSoundPro(2);
  EXPECT_THROW(manager->CloseSoundPro(2), MissingAudioSourceError);
  EXPECT_THROW(manager->PlaySoundPro("click", "sfx", 2, false), MissingAudioSourceError);
  // -1 and 4 lie just outside the valid range of 0 to 3, one on each side.
  EXPECT_THROW(manager->PlaySoundPro("click", "sfx", -1, false), std::out_of_range);
  EXPECT_THROW(manager->CloseSoundPro(4), std::out_of_range);
  // A destroyed source counts as absent just like a null one, although its handle is still in the
  // array.
  engine::DestroyImmediate(manager->SoundSource[1]);
  EXPECT_THROW(manager->SlotPlayOneShot("click", "sfx"), MissingAudioSourceError);
  manager->PauseSlotSound();  // skips the absent entries 1 and 2
  EXPECT_EQ(manager->SoundSource[3]->events().back().kind, Kind::Pause);

  // A short music array: the first source is muted before the missing second one fails.
  manager->BGMSource.pop_back();
  EXPECT_THROW(manager->CloseAllBGM(), std::out_of_range);
  EXPECT_EQ(manager->BGMSource[0]->volume(), 0.0f);
  // The flag is cleared before the sources are touched, so it stays off despite the exception.
  EXPECT_FALSE(manager->isAllBGMPlay);
  manager->SoundSource.pop_back();
  // Three entries remain: 1 and 2 are absent and skipped, then index 3 throws.
  EXPECT_THROW(manager->UnPauseSlotSound(), std::out_of_range);
}

TEST_F(SoundManagerTest, PausingMusicAndTheDestroyedManager) {
  auto manager = StartManager();
  InstallAdapter();
  manager->PlayBGM("theme", "music");
  manager->PauseBGM();
  EXPECT_EQ(manager->BGMSource[0]->state(), AudioSource::State::Paused);
  manager->UnPauseBGM();
  EXPECT_TRUE(manager->BGMSource[0]->isPlaying());
  engine::AudioListener::pause(true);
  // Music stays audible under a listener pause because Start told its sources to ignore it.
  EXPECT_TRUE(manager->BGMSource[0]->isAudible());
  engine::AudioListener::pause(false);

  // Keeps a separate handle to the source, so its state can be read once the manager is gone.
  auto source = manager->BGMSource[0];
  engine::DestroyImmediate(manager);
  // SetPaused returns at its destroyed check, so the source plays on.
  manager->PauseBGM();
  EXPECT_TRUE(source->isPlaying());
}

TEST_F(SoundManagerTest, TheNewestManagerIsTheInstance) {
  EXPECT_TRUE(SoundManager::Instance() == nullptr);
  auto first = MakeManager();
  auto second = MakeManager();
  // No tick has happened yet, so adding the component is enough to set the instance.
  EXPECT_TRUE(SoundManager::Instance() == second);
  engine::DestroyImmediate(second);
  // The destroyed manager compares equal to nullptr and the first one does not take its place, but
  // the handle still refers to the same object.
  EXPECT_TRUE(SoundManager::Instance() == nullptr);
  EXPECT_TRUE(SoundManager::Instance().shared().get() == second.shared().get());
}

}  // namespace
