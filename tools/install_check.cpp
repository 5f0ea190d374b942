#include "tools/install_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "catalogue/ace_ab_cfg.h"
#include "hotfix/base_set.h"
#include "pack/build_settings.h"
#include "pack/envelope_signing.h"
#include "pack/module_signing.h"
#include "pack/package_build.h"
#include "tools/catalogue_report.h"

namespace qm::tools {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceAbInfo;
using QuillmereMain::AceHotFix::internal::BasePartGap;
using QuillmereMain::AceHotFix::internal::BundleDamage;

namespace {

// Ids of the texts that name the hot-fix directories, the catalogue, the bundle extension and
// the base group.
constexpr int kBundleExtId = 2;
constexpr int kHotFixDirId = 5;
constexpr int kCurrentDirId = 7;
constexpr int kCatalogueId = 8;
constexpr int kLastDirId = 9;
constexpr int kBaseGroupId = 18;

// The catalogue at `file` by the rules a start reads it with (a file that fails in any way
// counts as none, and so does one whose signature fails where the settings require signatures);
// `why` says why there is none, and `notes` gets a signature taken without verifying.
std::optional<AceAbCfg> ReadCatalogue(const fs::path& file, const pack::BuildSettings& settings,
                                      std::string& why, std::vector<std::string>& notes) {
  // One status call with an error code serves both tests below, so a path that cannot be examined
  // gives a reason in `why` rather than an exception.
  std::error_code error;
  auto status = fs::status(file, error);
  if (!fs::exists(status)) {
    why = "there is no catalogue " + file.string();
    return std::nullopt;
  }
  if (!fs::is_regular_file(status)) {
    why = "the catalogue " + file.string() + " is not a regular file";
    return std::nullopt;
  }
  try {
    auto cfg = AceAbCfg::Load(file);
    if (cfg) {
      // Runs before the signature is looked at; an exception from here or from Load is caught
      // below and becomes the reason.
      cfg->Validate();
      std::string problem = pack::CatalogueSignatureProblem(settings, file);
      if (problem.empty()) return cfg;
      // The text follows "its signature" in the messages, so the bare word needs a verb; one such
      // as "does not verify" already has its own.
      if (problem == "missing") problem = "is missing";
      // Settings without this key do not require signatures, so the catalogue is then taken with a
      // note.
      if (settings.raw.value("require_catalogue_signature", false)) {
        why = "the catalogue " + file.string() + " is refused: its signature " + problem +
              " and the build settings require signatures";
        return std::nullopt;
      }
      notes.push_back("the catalogue " + file.string() + " is used although its signature " +
                      problem + " (the build settings do not require signatures)");
      return cfg;
    }
    why = "the catalogue " + file.string() + " holds no catalogue";
  } catch (const std::exception& failure) {
    why = "the catalogue " + file.string() + " does not load: " + failure.what();
  }
  return std::nullopt;
}

}  // namespace

namespace {

// What one directory's check found: the files read and their bytes, and every damaged or absent
// file among `checks`.
struct DirectoryFindings {
  int files = 0;
  std::int64_t bytes = 0;
  std::vector<BundleDamage> damage;
};

DirectoryFindings CheckDirectory(
    std::vector<QuillmereMain::AceHotFix::internal::BundleFileCheck> checks, int threads) {
  DirectoryFindings found;
  std::vector<fs::path> files;
  for (const auto& check : checks) files.push_back(check.file);
  found.damage = QuillmereMain::AceHotFix::internal::CheckBundleFiles(std::move(checks), threads);
  std::set<fs::path> absent;
  for (const auto& damage : found.damage) {
    if (damage.kind == BundleDamage::Kind::Missing) absent.insert(damage.file);
  }
  // What was read, not what the catalogue promised: absent files and unknown sizes count as such.
  for (const auto& file : files) {
    if (absent.contains(file)) continue;
    std::error_code error;
    auto size = fs::file_size(file, error);
    ++found.files;
    if (!error) {
      found.bytes =
          QuillmereMain::AceHotFix::AddSizes(found.bytes, static_cast<std::int64_t>(size));
    }
  }
  return found;
}

}  // namespace

InstallCheck CheckInstall(const fs::path& dataDir, const pack::BuildSettings& settings,
                          int threads) {
  auto text = [&settings](int id) { return pack::SettingsText(settings, id); };
  const fs::path hotFix = dataDir / text(kHotFixDirId);
  const fs::path current = hotFix / text(kCurrentDirId);
  const fs::path last = hotFix / text(kLastDirId);
  const std::string catalogueName = text(kCatalogueId);
  const std::string bundleExt = text(kBundleExtId);
  const std::string baseGroup = text(kBaseGroupId);
  const std::vector<std::string> baseSet = QuillmereMain::AceHotFix::internal::BaseSetNames(text);

  std::error_code error;
  if (!fs::is_directory(hotFix, error)) {
    throw CannotCheckError("no hot-fix directory " + hotFix.string() +
                           ": nothing has been installed in " + dataDir.string() + " yet");
  }
  InstallCheck check;
  std::string currentWhy;
  auto cfg = ReadCatalogue(current / catalogueName, settings, currentWhy, check.notes);
  // The last directory's catalogue, which a start uses while the current one is unfinished.
  std::optional<AceAbCfg> fallback;
  if (cfg) {
    check.directory = current;
    check.which = "current";
    auto gaps = QuillmereMain::AceHotFix::internal::FindBasePartGaps(*cfg, current, baseSet,
                                                                     baseGroup, bundleExt);
    if (!gaps.empty()) {
      std::string lastWhy;
      fallback = ReadCatalogue(last / catalogueName, settings, lastWhy, check.notes);
      check.notes.push_back(fmt::format(
          "the current directory does not hold hot-fix version {} whole yet ({}{}): {}",
          cfg->hotVersion, gaps.front().Text(),
          gaps.size() > 1 ? fmt::format(" and {} more", gaps.size() - 1) : "",
          fallback ? "a start uses the last directory, and the game's next download completes "
                     "the current one"
                   : lastWhy + ": the next start copies the base set from the package"));
    }
  } else {
    if (fs::exists(current / catalogueName, error)) {
      check.notes.push_back(currentWhy + "; a start does not use it");
    }
    std::string lastWhy;
    cfg = ReadCatalogue(last / catalogueName, settings, lastWhy, check.notes);
    if (!cfg) {
      throw CannotCheckError(
          "nothing to check in " + hotFix.string() + ": " +
          (fs::exists(current / catalogueName, error) ? currentWhy + " and " : std::string()) +
          lastWhy + "; the next start copies the base set from the package");
    }
    check.directory = last;
    check.which = "last";
  }
  for (const auto& gap :
       QuillmereMain::AceHotFix::internal::FindCatalogueGaps(*cfg, baseSet, baseGroup)) {
    if (gap.kind == BasePartGap::Kind::NotListed) check.notListed.push_back(gap.name);
  }
  check.catalogueFile = check.directory / catalogueName;
  check.hotVersion = cfg->hotVersion;

  std::set<std::string> basePart;
  QuillmereMain::AceHotFix::internal::ForEachBasePartEntry(
      *cfg, baseGroup, [&](const AceAbInfo& entry) { basePart.insert(entry.name); });
  auto found = CheckDirectory(
      QuillmereMain::AceHotFix::internal::CatalogueFileChecks(*cfg, check.directory, bundleExt),
      threads);
  check.files = found.files;
  check.bytes = found.bytes;
  for (auto& damage : found.damage) {
    if (damage.kind == BundleDamage::Kind::Missing && !basePart.contains(damage.name)) {
      check.notDownloaded.push_back(damage.name);
    } else {
      check.damaged.push_back(std::move(damage));
    }
  }
  if (fallback) {
    // Only the base part lives there: the rest of a version is downloaded into the current one.
    std::set<std::string> fallbackBase;
    QuillmereMain::AceHotFix::internal::ForEachBasePartEntry(
        *fallback, baseGroup, [&](const AceAbInfo& entry) { fallbackBase.insert(entry.name); });
    auto checks =
        QuillmereMain::AceHotFix::internal::CatalogueFileChecks(*fallback, last, bundleExt);
    std::erase_if(checks, [&](const auto& file) { return !fallbackBase.contains(file.name); });
    auto lastFound = CheckDirectory(std::move(checks), threads);
    check.fallback = FallbackCheck{.directory = last,
                                   .hotVersion = fallback->hotVersion,
                                   .files = lastFound.files,
                                   .bytes = lastFound.bytes};
    for (auto& damage : lastFound.damage) check.damaged.push_back(std::move(damage));
  }
  return check;
}

namespace {

// The first directory between `dataDir` and `file` that is a symbolic link, or nothing: removing
// through one would remove a file outside the data directory.
std::optional<fs::path> LinkOnTheWay(const fs::path& dataDir, const fs::path& file) {
  const fs::path top = dataDir.lexically_normal();
  for (fs::path at = file.parent_path().lexically_normal(); at != top && at.has_relative_path();
       at = at.parent_path()) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(at, error))) return at;
  }
  return std::nullopt;
}

}  // namespace

void RepairInstall(InstallCheck& check, const fs::path& dataDir) {
  for (const auto& damage : check.damaged) {
    if (damage.kind == BundleDamage::Kind::Missing) continue;
    if (auto link = LinkOnTheWay(dataDir, damage.file)) {
      check.notRemoved.push_back(damage.file.string() + ": " + link->string() +
                                 " is a symbolic link, which may lead out of the data directory");
      continue;
    }
    // The other hot-fix directories may name the same file (a hard link), damaged just as much.
    std::vector<fs::path> directories;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(damage.file.parent_path().parent_path(), error)) {
      std::error_code ignored;
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) directories.push_back(entry);
    }
    error.clear();
    for (const auto& removed :
         QuillmereMain::AceHotFix::internal::RemoveDamagedFile(damage.file, directories, error)) {
      if (std::find(check.removed.begin(), check.removed.end(), removed.string()) ==
          check.removed.end()) {
        check.removed.push_back(removed.string());
      }
    }
    std::error_code unknown;
    if (error && fs::exists(fs::symlink_status(damage.file, unknown))) {
      check.notRemoved.push_back(damage.file.string() + ": " + error.message());
    }
  }
}

namespace {

std::string DamageLine(const BundleDamage& damage, const fs::path& directory) {
  // A file of the other directory is named by its whole path.
  std::string file = damage.file.parent_path() == directory ? damage.file.filename().string()
                                                            : damage.file.string();
  return fmt::format("  {} ({}, group {}): {}\n", damage.name, file, damage.group, damage.Why());
}

}  // namespace

std::string FormatInstallCheck(const InstallCheck& check) {
  std::string out;
  for (const auto& note : check.notes) out += "note: " + note + "\n";
  out += fmt::format("checked {} bundle files ({}) of hot-fix version {} in the {} directory {}\n",
                     check.files, ByteSize(check.bytes), check.hotVersion, check.which,
                     check.directory.string());
  if (check.fallback) {
    out += fmt::format(
        "checked {} base bundle files ({}) of hot-fix version {} in the last directory {}, which "
        "a start uses meanwhile\n",
        check.fallback->files, ByteSize(check.fallback->bytes), check.fallback->hotVersion,
        check.fallback->directory.string());
  }
  for (const auto& name : check.notListed) {
    out += fmt::format(
        "the catalogue does not list the base-set bundle \"{}\": a start does not use this "
        "directory\n",
        name);
  }
  if (check.damaged.empty()) {
    out += check.notDownloaded.empty() ? "every bundle file is whole\n"
                                       : "every bundle file that is here is whole\n";
  } else {
    out += fmt::format("{} damaged:\n", check.damaged.size());
    for (const auto& damage : check.damaged) out += DamageLine(damage, check.directory);
  }
  if (!check.notDownloaded.empty()) {
    out += fmt::format("{} not downloaded yet (the game's next download fetches them):\n",
                       check.notDownloaded.size());
    for (const auto& name : check.notDownloaded) out += "  " + name + "\n";
  }
  for (const auto& file : check.removed) out += "removed " + file + "\n";
  for (const auto& file : check.notRemoved) out += "could not remove " + file + "\n";
  if (!check.removed.empty()) {
    out += check.which == "current"
               ? "the game's next download fetches the removed files again\n"
               : "the next start copies the base set again (from the current directory or the "
                 "package)\n";
  }
  return out;
}

nlohmann::json DamageJson(const BundleDamage& damage) {
  nlohmann::json json = {{"name", damage.name},
                         {"group", damage.group},
                         {"file", damage.file.string()},
                         {"kind", QuillmereMain::AceHotFix::ToString(damage.kind)},
                         {"why", damage.Why()}};
  if (damage.kind == BundleDamage::Kind::WrongSize) {
    json["size"] = damage.size;
    json["expectedSize"] = damage.expectedSize;
  } else if (damage.kind == BundleDamage::Kind::WrongDigest) {
    json["digest"] = damage.digest;
    json["expectedDigest"] = damage.expectedDigest;
    json["algorithm"] = damage.sha256 ? "sha256" : "xxh128";
  } else if (damage.kind == BundleDamage::Kind::Unreadable) {
    json["error"] = damage.error;
  }
  return json;
}

nlohmann::json InstallCheckJson(const InstallCheck& check) {
  nlohmann::json damaged = nlohmann::json::array();
  for (const auto& damage : check.damaged) damaged.push_back(DamageJson(damage));
  return {{"whole", check.whole()},
          {"directory", check.directory.string()},
          {"which", check.which},
          {"catalogue", check.catalogueFile.string()},
          {"hotVersion", check.hotVersion},
          {"files", check.files},
          {"bytes", check.bytes},
          {"damaged", damaged},
          {"notDownloaded", check.notDownloaded},
          {"notListed", check.notListed},
          {"notes", check.notes},
          {"removed", check.removed},
          {"notRemoved", check.notRemoved},
          {"fallback", check.fallback
                           ? nlohmann::json{{"directory", check.fallback->directory.string()},
                                            {"hotVersion", check.fallback->hotVersion},
                                            {"files", check.fallback->files},
                                            {"bytes", check.fallback->bytes}}
                           : nlohmann::json(nullptr)}};
}

}  // namespace qm::tools
