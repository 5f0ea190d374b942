#include "pack/patch_build.h"

#include <map>
#include <stdexcept>

#include "crypto/sha256.h"
#include "crypto/xxtea.h"
#include "engine/safe_write.h"
#include "pack/const_table.h"
#include "pack/envelope_signing.h"

namespace qm::pack {

namespace QH = QuillmereMain::AceHotFix;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> ReadIfPresent(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  return engine::ReadWholeFile(path);
}

// The bytes a patch is made between: the file itself, or its plaintext for an encrypted file.
std::optional<Bytes> PatchContent(const BuildSettings& settings, Bytes file, bool encrypted) {
  if (!encrypted) return file;
  // Decryption overwrites the buffer, which is why the file is taken by value: the caller's bundle
  // bytes stay as they were.
  if (!QuillmereMainTea::DecryptInPlace(file, settings.mainKey)) return std::nullopt;
  return file;
}

// Every catalogue entry by name, code bundles included.
std::map<std::string, const QH::AceAbInfo*> EntriesByName(const QH::AceAbCfg& catalogue) {
  // The pointers lead into the catalogue, so it must outlive the map. For a repeated name emplace
  // keeps the first entry, with codes ahead of groups.
  std::map<std::string, const QH::AceAbInfo*> entries;
  for (const auto& entry : catalogue.codes) entries.emplace(entry.name, &entry);
  for (const auto& group : catalogue.groups) {
    for (const auto& entry : group.reses) entries.emplace(entry.name, &entry);
  }
  return entries;
}

}  // namespace

OldVersion LoadOldVersion(const BuildSettings& settings, const std::filesystem::path& location) {
  const std::string name = SettingsText(settings, 8);
  for (const auto& folder : {location / "streaming", location}) {
    if (!std::filesystem::exists(folder / name)) continue;
    auto catalogue = QH::AceAbCfg::Load(folder / name);
    if (!catalogue) throw OldVersionError("the catalogue in " + folder.string() + " is empty");
    return {std::move(*catalogue), folder};
  }
  throw OldVersionError("no catalogue " + name + " in " + location.string() + " or its streaming/");
}

BuiltPatches BuildPatches(const BuildSettings& settings, const BuiltPackage& built,
                          const std::vector<OldVersion>& olds, int level) {
  const std::string ext = SettingsText(settings, 2);
  auto entries = EntriesByName(built.catalogue);
  BuiltPatches result;
  std::map<std::string, bool> made;  // "from to" pairs already patched by an earlier old version
  for (const auto& bundle : built.bundles) {
    const QH::AceAbInfo* entry = entries.at(bundle.name);
    bool encrypted = entry->e == 1;
    std::optional<Bytes> target;
    for (const auto& old : olds) {
      const QH::AceAbInfo* before = old.catalogue.FindAb(bundle.name);
      // The old stem goes into a path to read and into the patch's file name, so one that fails
      // IsPlainFileStem is skipped.
      if (before == nullptr || before->md5 == entry->md5 || !QH::IsPlainFileStem(before->md5)) {
        continue;
      }
      // A bundle whose encryption changed has no common content to patch between.
      if ((before->e == 1) != encrypted) continue;
      if (made.contains(before->md5 + " " + entry->md5)) continue;
      auto oldFile = ReadIfPresent(old.folder / (before->md5 + ext));
      if (!oldFile) continue;
      auto reference = PatchContent(settings, std::move(*oldFile), encrypted);
      if (!reference) continue;
      // Prepared at the first usable old file and reused for later ones, so an unchanged bundle is
      // not decrypted at all.
      if (!target) target = PatchContent(settings, bundle.bytes, encrypted);
      if (!target) throw std::logic_error("the new bundle " + bundle.name + " does not decrypt");
      // Marked only once both contents are at hand, so a pair whose old file is missing here can
      // still be made from a later old version. Marked ahead of the size test, so an oversized
      // patch is neither made nor reported twice.
      made[before->md5 + " " + entry->md5] = true;
      Bytes patch = engine::MakePatch(*reference, *target, level);
      // The limit is taken from the stored file's size: for 1000 bytes a patch of 600 is kept and
      // one of 601 is dropped.
      if (static_cast<double>(patch.size()) >
          kMaxPatchShare * static_cast<double>(bundle.bytes.size())) {
        result.tooLarge.push_back(bundle.name);
        continue;
      }
      QH::PatchIndex::Entry item;
      item.from = before->md5;
      item.to = entry->md5;
      item.file = before->md5 + "-" + entry->md5 + ".zst";
      item.size = static_cast<std::int64_t>(patch.size());
      item.sha256 = Sha256Hex(patch);
      item.e = encrypted ? 1 : 0;
      result.patches.push_back(
          {item, std::move(patch), bundle.name, static_cast<std::int64_t>(bundle.bytes.size())});
    }
  }
  return result;
}

void WritePatches(const BuildSettings& settings, const BuiltPackage& built,
                  const BuiltPatches& patches, const std::filesystem::path& rootDir) {
  QH::PatchIndex index;
  index.hotVersion = built.catalogue.hotVersion;
  for (const auto& patch : patches.patches) {
    engine::SafeWriteFile(rootDir / patch.entry.file, patch.bytes);
    index.patches.push_back(patch.entry);
  }
  std::string text = index.ToFileText();
  engine::SafeWriteFile(rootDir / SettingsText(settings, QH::kPatchIndexNameId),
                        Bytes(text.begin(), text.end()));
  // The envelope is signed again, now naming the index beside the catalogue.
  if (SignsCatalogues(settings)) WriteEnvelope(settings, rootDir);
}

}  // namespace qm::pack
