/*
 * Builds small WAVE files in memory and checks the length computed from them, for complete, cut
 * and malformed input. The last test sends the same kind of bytes through a bundle and loads them
 * back as clips, which also exercises the registered factory.
 */
#include "engine/audio_clip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/asset_bundle.h"
#include "engine/bundle_builder.h"
#include "engine/player.h"
#include "testsupport/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies exactly four characters, which is why the format tag is spelled with a trailing space.
void PutTag(Bytes& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}
// Low byte first, the order in which the parser puts the value together.
void PutU32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void PutU16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// The size field records the body without its padding: a 3-byte body writes 3 but takes up 4
// bytes, the last one zero.
void PutChunk(Bytes& out, const char* tag, const Bytes& body) {
  PutTag(out, tag);
  PutU32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) out.push_back(0);
}
// A 16-byte format body, the shortest the parser accepts. The byte rate follows fields of 2, 2 and
// 4 bytes, so it sits at offset 8, where the parser reads it. Two channels at 44100 with 16 bits
// give 176400 bytes per second.
Bytes Format(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Bytes body;
  PutU16(body, 1);
  PutU16(body, channels);
  PutU32(body, rate);
  PutU32(body, rate * channels * bits / 8);
  PutU16(body, static_cast<std::uint16_t>(channels * bits / 8));
  PutU16(body, bits);
  return body;
}
Bytes Wave(const std::vector<std::pair<const char*, Bytes>>& chunks) {
  // The RIFF size counts the WAVE tag and the chunks but not the 8 bytes before them, so the tag
  // goes into the counted part.
  Bytes inner = {'W', 'A', 'V', 'E'};
  for (const auto& [tag, body] : chunks) PutChunk(inner, tag, body);
  Bytes file = {'R', 'I', 'F', 'F'};
  PutU32(file, static_cast<std::uint32_t>(inner.size()));
  file.insert(file.end(), inner.begin(), inner.end());
  return file;
}

TEST(WaveLength, ComesFromTheFormatAndDataChunks) {
  struct Case {
    const char* what;
    Bytes file;
    float seconds;
  };
  const Case cases[] = {
      {"8 kHz mono 8-bit", Wave({{"fmt ", Format(1, 8000, 8)}, {"data", Bytes(2000)}}), 0.25f},
      {"44.1 kHz stereo 16-bit", Wave({{"fmt ", Format(2, 44100, 16)}, {"data", Bytes(176400)}}),
       1.0f},
      // An odd-sized chunk before the data is padded to an even size.
      {"odd chunk first",
       Wave({{"fmt ", Format(1, 8000, 8)}, {"LIST", Bytes(3)}, {"data", Bytes(800)}}), 0.1f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(engine::WaveLengthSeconds(c.file), c.seconds) << c.what;
  }
  // A data chunk that claims more than the file holds counts what is there.
  Bytes cut = Wave({{"fmt ", Format(1, 8000, 8)}, {"data", Bytes(4000)}});
  // Cuts 2000 data bytes while the chunk still claims 4000, so the expected length is 2000 / 8000
  // = 0.25.
  cut.resize(cut.size() - 2000);
  EXPECT_FLOAT_EQ(engine::WaveLengthSeconds(cut), 0.25f);
}

TEST(WaveLength, RefusesWhatIsNotAPlayableWave) {
  Bytes not_riff = Wave({{"fmt ", Format(1, 8000, 8)}, {"data", Bytes(10)}});
  // Spoils the first tag alone; the chunks stay valid, so the tag check has to be what refuses the
  // file.
  not_riff[0] = 'X';
  const Bytes cases[] = {
      Bytes{},
      not_riff,
      Wave({{"fmt ", Format(1, 8000, 8)}}),                       // no data
      Wave({{"data", Bytes(10)}, {"fmt ", Format(1, 8000, 8)}}),  // data before format
      Wave({{"fmt ", Format(1, 0, 8)}, {"data", Bytes(10)}}),     // byte rate 0
      Wave({{"fmt ", Bytes(8)}, {"data", Bytes(10)}}),            // short format
  };
  for (const auto& file : cases) {
    EXPECT_THROW(engine::WaveLengthSeconds(file), std::invalid_argument);
  }
}

TEST(WaveLength, BundlesHoldClipsAsAudioClipAssets) {
  qmtest::TempDir dir;
  engine::Player player(engine::PlayerSettings{.persistentDataPath = dir.path()});
  engine::BundleBuilder builder;
  builder.Add("Chime.wav", engine::AudioClip::kAssetType,
              Wave({{"fmt ", Format(1, 8000, 8)}, {"data", Bytes(4000)}}));
  // Adding does not look at the bytes. These two are refused when the asset is loaded, being under
  // the 12 bytes a header needs.
  builder.Add("Broken.wav", engine::AudioClip::kAssetType, {'n', 'o'});
  builder.AddText("Readme", {'h', 'i'});
  auto bundle = engine::AssetBundle::LoadFromMemory(builder.Build());
  ASSERT_TRUE(bundle);
  auto clip = bundle->LoadAsset<engine::AudioClip>("Chime.wav");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->name(), "Chime.wav");
  // 4000 data bytes at 8000 per second.
  EXPECT_FLOAT_EQ(clip->length(), 0.5f);
  // A clip whose bytes are no WAVE file, and a text asked for as a clip, give nothing.
  EXPECT_FALSE(bundle->LoadAsset<engine::AudioClip>("Broken.wav"));
  EXPECT_FALSE(bundle->LoadAsset<engine::AudioClip>("Readme"));
}

}  // namespace
