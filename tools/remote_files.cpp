#include "tools/remote_files.h"

#include "catalogue/catalogue_signature.h"
#include "catalogue/patch_index.h"
#include "pack/build_settings.h"
#include "pack/package_build.h"

namespace qm::tools {

namespace {

bool IsDigestPart(std::string_view part) {
  if (part.size() != 32 && part.size() != 64) return false;
  for (char c : part) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "res_cfg" of "res_cfg.txt": the start a digest-named copy of a fixed-name file shares with it.
std::string StemOf(const std::string& name) {
  return name.substr(0, name.find('.'));
}

bool StartsWithStem(const std::string& fileName, const std::string& fixedName) {
  std::string stem = StemOf(fixedName);
  return !stem.empty() && fileName.size() > stem.size() &&
         fileName.compare(0, stem.size(), stem) == 0 &&
         (fileName[stem.size()] == '.' || fileName[stem.size()] == '-');
}

}  // namespace

RemoteRootNames RemoteRootNames::From(const pack::BuildSettings& settings) {
  return {.catalogue = pack::SettingsText(settings, 8),
          .signature =
              pack::SettingsText(settings, QuillmereMain::AceHotFix::kCatalogueSignatureNameId),
          .patchIndex = pack::SettingsText(settings, QuillmereMain::AceHotFix::kPatchIndexNameId),
          .bundleExtension = pack::SettingsText(settings, 2)};
}

bool IsContentNamed(const std::string& fileName) {
  std::size_t start = 0;
  while (start <= fileName.size()) {
    std::size_t end = fileName.find_first_of(".-", start);
    if (end == std::string::npos) end = fileName.size();
    if (IsDigestPart(std::string_view(fileName).substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

PublishStage StageOf(const std::string& fileName, const RemoteRootNames& names) {
  if (fileName == names.signature) return PublishStage::Signature;
  if (fileName == names.catalogue) return PublishStage::Catalogue;
  if (!IsContentNamed(fileName)) return PublishStage::FixedNames;
  if (StartsWithStem(fileName, names.catalogue) || StartsWithStem(fileName, names.patchIndex)) {
    return PublishStage::Records;
  }
  return PublishStage::Content;
}

std::string CacheControlFor(const std::string& fileName) {
  return IsContentNamed(fileName) ? kImmutableCacheControl : kRevalidateCacheControl;
}

std::string ContentTypeFor(const std::string& fileName) {
  if (EndsWith(fileName, ".txt")) return "text/plain; charset=utf-8";
  if (EndsWith(fileName, ".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace qm::tools
