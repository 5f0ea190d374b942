// Writes seed corpora for the fuzz targets into DIR/<target>/, made with the project's own
// package-building routines so the fuzzers start from well-formed inputs.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "catalogue/ace_ab_cfg.h"
#include "catalogue/patch_index.h"
#include "crypto/base64.h"
#include "crypto/xxtea.h"
#include "engine/bundle_builder.h"
#include "engine/delta_patch.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"
#include "pack/envelope_signing.h"

namespace {

using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceAbGroup;
using QuillmereMain::AceHotFix::AceAbInfo;

void Write(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps line ends and zero bytes as given, an existing seed is replaced, and the
  // temporary stream closes the file as the statement ends.
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string AsText(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// The id must already be in the table: a const JSON object cannot gain a missing key on lookup.
std::string Name(const qm::pack::BuildSettings& settings, const char* id) {
  return settings.texts["names"][id].get<std::string>();
}

// Covers a parent listed after its child, a group with an empty name and an entry that leaves e
// and size at their defaults. The md5 values have to pass IsPlainFileStem, or the catalogue target
// traps on the loaded entries.
AceAbCfg SampleCatalogue() {
  AceAbCfg cfg;
  cfg.hotVersion = 7;
  cfg.platform = "android";
  cfg.platformCode = 3;
  cfg.size = 4096;
  cfg.codes.push_back({.e = 0, .name = "gamecore", .md5 = "0a1b2c", .size = 900});
  AceAbGroup base{.name = "base"};
  base.reses.push_back(
      {.e = 1, .name = "resources_ui", .md5 = "ff00", .size = 12, .parents = {"resources_font"}});
  base.reses.push_back({.e = 2, .name = "resources_font", .md5 = "ee11", .size = 30});
  cfg.groups.push_back(base);
  cfg.groups.push_back({.name = "", .reses = {{.name = "platform_only", .md5 = "p1"}}});
  return cfg;
}

void CatalogueSeeds(const std::filesystem::path& dir) {
  AceAbCfg cfg = SampleCatalogue();
  Write(dir / "full", cfg.ToFileText());
  AceAbCfg small;
  small.hotVersion = 1;
  small.codes.push_back({.e = 1, .name = "code", .md5 = "c0de", .size = 3});
  Write(dir / "small", small.ToFileText());
  std::string text = cfg.ToFileText();
  // The same text behind a byte-order mark, broken after 20 characters and ended by a newline, so
  // the reader has to drop all of these before decoding.
  Write(dir / "wrapped", "\xEF\xBB\xBF" + text.substr(0, 20) + "\n" + text.substr(20) + "\n");
  Write(dir / "null", qm::Base64Encode(Bytes("null")));
}

void BundleSeeds(const std::filesystem::path& dir) {
  engine::BundleBuilder text;
  text.AddText("hello.txt", Bytes("hello"));
  text.AddText("QuillmereStart.dll.bytes", std::vector<std::uint8_t>(64, 0x90));
  Write(dir / "text", AsText(text.Build()));
  engine::BundleBuilder typed;
  typed.Add("settings", "TextSettings", Bytes(R"({"defaultFont":"Title"})"));
  typed.Add("variants", "ShaderVariantCollection", Bytes("lit\r\nunlit\n"));
  typed.AddText("note", Bytes("n"));
  Write(dir / "typed", AsText(typed.Build()));
  Write(dir / "empty", AsText(engine::BundleBuilder().Build()));
}

void AssetNameSeeds(const std::filesystem::path& dir) {
  // The length is explicit because a plain literal would stop at the embedded zero byte: 21
  // characters of path, the zero, then 4 of extension make 26.
  Write(dir / "deep", std::string("UI/Main_Menu/Icon_Big\0.png", 26));
  Write(dir / "flat", "Icon");
  Write(dir / "fui", std::string("UI/_resources_/Pack/Atlas0\0.bytes", 33));
  Write(dir / "separators", "a//b/_c_/");
}

void CachedCoreSeeds(const std::filesystem::path& dir) {
  // The literal is split because a hex escape takes every hex digit after it, and E is one; the
  // payload is the four bytes 7F 45 4C 46, encoded as f0VMRg==.
  Write(dir / "newer", "0,12,0," + qm::Base64Encode(Bytes("\x7f"
                                                          "ELF")));
  // Spaces, a plus sign, a negative number and a fifth field probe how loosely the fields are
  // parsed; the next seed stops after three.
  Write(dir / "spaces", " +0 , 3 ,-1 ,AAAA,extra");
  Write(dir / "three", "0,12,0");
  Write(dir / "older", "0,0,0,AAAA");
}

void SdkSeeds(const std::filesystem::path& dir, const qm::pack::BuildSettings& settings) {
  nlohmann::json bridge;
  // Each id's text becomes a key whose value is that text plus Value, and the whole object sits
  // under the text of id 34.
  for (const char* id :
       {"35", "36", "37", "38", "39", "40", "41", "42", "24", "44", "45", "46", "47"}) {
    bridge[Name(settings, id)] = Name(settings, id) + "Value";
  }
  nlohmann::json descriptor;
  descriptor[Name(settings, "34")] = bridge;
  Write(dir / "descriptor", descriptor.dump());
  nlohmann::json config;
  config[Name(settings, "27")] = true;
  config[Name(settings, "28")] = 1;
  config[Name(settings, "26")] = "yes";
  Write(dir / "config", config.dump());
  Write(dir / "null", Name(settings, "33"));
}

// The first byte of these targets' inputs picks a mode: even or odd.
std::string Mode(bool odd, const std::string& rest) {
  // Built by count and character, since a zero byte in a plain literal would give an empty string.
  return std::string(1, odd ? '\x01' : '\x00') + rest;
}

void ConstResourceSeeds(const std::filesystem::path& dir, const qm::pack::BuildSettings& settings) {
  Write(dir / "resource", Mode(false, AsText(qm::pack::MakeConstStringResource(settings))));
  // Odd inputs are encrypted by the target itself, so the JSON is stored in the clear here and in
  // the seeds below.
  Write(dir / "table", Mode(true, settings.texts.dump()));
  Write(dir / "null_maps", Mode(true, R"({"names":null,"loges":{"-1":"tag"}})"));
  // A lone E9 byte is a letter in Latin-1 but malformed as UTF-8.
  Write(dir / "latin1", Mode(true, "{\"names\":{\"1\":\"caf\xE9\"}}"));
}

void MainKeySeeds(const std::filesystem::path& dir, const qm::pack::BuildSettings& settings) {
  std::string candidate = qm::pack::MakeKeyCandidate(settings);
  Write(dir / "dedicated", Mode(false, candidate));
  Write(dir / "named", Mode(true, candidate));
  qm::pack::BuildSettings other = settings;
  // Only the main key differs: the wrapping key in the copy is still the default one, which the
  // target decrypts with.
  other.mainKey = Bytes("another main key");
  Write(dir / "other_key", Mode(false, qm::pack::MakeKeyCandidate(other)));
  std::string upper = candidate;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Write(dir / "upper", Mode(false, upper));
}

void Base64Seeds(const std::filesystem::path& dir) {
  Write(dir / "two", qm::Base64Encode(Bytes("hi")));
  Write(dir / "one", qm::Base64Encode(Bytes("h")));
  // The text hello world, with line breaks and spaces between the groups of four.
  Write(dir / "lines", "aGVs\r\nbG8g d29y bGQ=");
  Write(dir / "empty", "");
}

}  // namespace

void PatchIndexSeeds(const std::filesystem::path& dir) {
  QuillmereMain::AceHotFix::PatchIndex index;
  index.hotVersion = 2;
  std::string digest(64, 'a');
  index.patches.push_back(
      {.from = "0a1b", .to = "2c3d", .file = "0a1b-2c3d.zst", .size = 120, .sha256 = digest});
  index.patches.push_back(
      {.from = "ee11", .to = "ff22", .file = "ee11-ff22.zst", .size = 0, .sha256 = digest, .e = 1});
  Write(dir / "two", index.ToFileText());
  Write(dir / "none", R"({"hotVersion": 1, "patches": []})");
}

// Each seed is one byte of reference length, the reference, then a patch made against it.
void DeltaPatchSeeds(const std::filesystem::path& dir) {
  std::vector<std::uint8_t> reference;
  for (int i = 0; i < 200; ++i) reference.push_back(static_cast<std::uint8_t>(i * 7));
  std::vector<std::uint8_t> target = reference;
  target[50] ^= 0xff;
  target.insert(target.end(), {1, 2, 3, 4});
  auto Seed = [&](std::span<const std::uint8_t> ref, std::span<const std::uint8_t> out) {
    std::vector<std::uint8_t> patch = engine::MakePatch(ref, out, 3);
    std::string bytes(1, static_cast<char>(ref.size()));
    bytes.append(ref.begin(), ref.end());
    bytes.append(patch.begin(), patch.end());
    return bytes;
  };
  Write(dir / "changed", Seed(reference, target));
  Write(dir / "from_nothing", Seed({}, target));
  Write(dir / "to_nothing", Seed(reference, {}));
}

// Envelopes as pack signs them (with a patch index and an expiry, and without), and the bare
// 64-byte signature of earlier roots.
void EnvelopeSeeds(const std::filesystem::path& dir, const qm::pack::BuildSettings& settings) {
  auto catalogue = Bytes("a catalogue's bytes");
  auto plain = qm::pack::MakeEnvelope(settings, catalogue);
  Write(dir / "plain", plain.FileText());
  auto full = qm::pack::MakeEnvelope(settings, catalogue, Bytes("an index"), 1900000000);
  Write(dir / "index_and_expiry", full.FileText());
  Write(dir / "bare_signature", std::string(64, '\x5a'));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  std::filesystem::path dir = argv[1];
  auto settings = qm::pack::BuildSettings::Default();
  Write(dir / "xxtea_fuzz" / "table", AsText(qm::pack::MakeConstStringResource(settings)));
  Write(dir / "xxtea_fuzz" / "short",
        AsText(QuillmereMainTea::Encrypt(std::string("abc"), std::string("k"))));
  Write(dir / "xxtea_fuzz" / "base64",
        QuillmereMainTea::EncryptToBase64String(std::string("hello"), std::string("k")));
  Write(dir / "const_table_fuzz" / "table", settings.texts.dump());
  Write(dir / "const_table_fuzz" / "candidate", qm::pack::MakeKeyCandidate(settings));
  ConstResourceSeeds(dir / "const_resource_fuzz", settings);
  MainKeySeeds(dir / "main_key_fuzz", settings);
  CatalogueSeeds(dir / "catalogue_fuzz");
  BundleSeeds(dir / "bundle_fuzz");
  AssetNameSeeds(dir / "asset_name_fuzz");
  CachedCoreSeeds(dir / "cached_core_fuzz");
  SdkSeeds(dir / "sdk_bridge_fuzz", settings);
  Base64Seeds(dir / "base64_fuzz");
  PatchIndexSeeds(dir / "patch_index_fuzz");
  EnvelopeSeeds(dir / "envelope_fuzz", settings);
  DeltaPatchSeeds(dir / "delta_patch_fuzz");
  return 0;
}
