#include "hotfix/bundle_check.h"

#include <algorithm>
#include <utility>

#include "catalogue/ace_ab_cfg.h"
#include "engine/parallel_for.h"

namespace QuillmereMain::AceHotFix::internal {

namespace fs = std::filesystem;

const char* ToString(BundleDamage::Kind kind) {
  switch (kind) {
    case BundleDamage::Kind::Missing:
      return "missing";
    case BundleDamage::Kind::WrongSize:
      return "wrong size";
    case BundleDamage::Kind::WrongDigest:
      return "wrong digest";
    case BundleDamage::Kind::Unreadable:
      return "unreadable";
  }
  return "damaged";
}

std::string BundleDamage::Why() const {
  switch (kind) {
    case Kind::Missing:
      return "missing";
    case Kind::WrongSize:
      return "has " + std::to_string(size) + " bytes where its catalogue says " +
             std::to_string(expectedSize);
    case Kind::WrongDigest:
      return std::string(sha256 ? "has SHA-256 " : "has content digest ") + digest +
             " where its catalogue says " + expectedDigest;
    case Kind::Unreadable:
      return "cannot be read: " + error;
  }
  return ToString(kind);
}

std::vector<std::filesystem::path> RemoveDamagedFile(
    const std::filesystem::path& file, const std::vector<std::filesystem::path>& directories,
    std::error_code& error) {
  namespace fs = std::filesystem;
  std::vector<fs::path> names{file};
  for (const auto& dir : directories) {
    fs::path other = dir / file.filename();
    std::error_code ignored;
    if (other != file && fs::is_regular_file(fs::symlink_status(other, ignored)) &&
        fs::equivalent(other, file, ignored)) {
      names.push_back(other);
    }
  }
  std::vector<fs::path> removed;
  for (const auto& name : names) {
    fs::remove(name, error);
    if (error) break;
    removed.push_back(name);
  }
  return removed;
}

std::optional<BundleDamage> CheckBundleFile(const BundleFileCheck& check) {
  BundleDamage damage;
  damage.name = check.name;
  damage.group = check.group;
  damage.file = check.file;
  const engine::ContentExpectation& expected = check.expected;
  std::optional<engine::FileContent> content;
  try {
    // One open per file: the size decides whether the bytes are read at all.
    content = engine::ReadFileContent(check.file.string(), [&expected](std::uint64_t size) {
      bool sized = !expected.size || *expected.size == size;
      return sized ? expected.kinds() : engine::DigestKinds{.xxh128 = false};
    });
  } catch (const fs::filesystem_error& failure) {
    damage.kind = BundleDamage::Kind::Unreadable;
    damage.error = failure.code().message();
    return damage;
  }
  if (!content) return damage;  // Kind::Missing
  damage.modified = content->modified;
  damage.size = content->size;
  if (!content->regular) {
    damage.kind = BundleDamage::Kind::Unreadable;
    damage.error = "it is not a regular file";
    return damage;
  }
  if (expected.size && *expected.size != content->size) {
    damage.kind = BundleDamage::Kind::WrongSize;
    damage.expectedSize = *expected.size;
    return damage;
  }
  // The SHA-256, where the catalogue lists one, is the check; the XXH3-128 only for entries
  // packed before it.
  const bool proof = expected.kinds().sha256;
  const std::string& want = proof ? expected.sha256 : expected.digest;
  std::string& got = proof ? content->sha256 : content->digest;
  if (want.empty() || got == want) return std::nullopt;
  damage.kind = BundleDamage::Kind::WrongDigest;
  damage.sha256 = proof;
  damage.expectedDigest = want;
  damage.digest = std::move(got);
  return damage;
}

std::vector<BundleFileCheck> CatalogueFileChecks(const AceAbCfg& cfg, const fs::path& dir,
                                                 const std::string& bundleExt) {
  std::vector<BundleFileCheck> checks;
  auto add = [&](const std::string& group, const AceAbInfo& entry) {
    BundleFileCheck check{.name = entry.name, .group = group};
    // A stem that could leave the directory names no file at all, and so counts as missing.
    if (IsPlainFileStem(entry.md5)) check.file = dir / (entry.md5 + bundleExt);
    check.expected = ExpectedFile(entry);
    checks.push_back(std::move(check));
  };
  for (const auto& entry : cfg.codes) add("codes", entry);
  for (const auto& group : cfg.groups) {
    for (const auto& entry : group.reses) add(group.name, entry);
  }
  return checks;
}

BundleCheckQueue::BundleCheckQueue(std::vector<BundleFileCheck> files) : files_(std::move(files)) {
  // Reads `files_`, since the parameter has been moved from.
  for (const auto& file : files_) total_bytes_ += file.expected.size.value_or(0);
}

bool BundleCheckQueue::CheckNext() {
  if (cancelled_) return false;
  // Each caller gets its own index, so no file is checked twice. The counter may pass the end:
  // three files and two threads leave it at 5.
  std::size_t index = next_.fetch_add(1);
  if (index >= files_.size()) return false;
  const BundleFileCheck& check = files_[index];
  auto damage = CheckBundleFile(check);
  if (damage) {
    damage->index = index;
    std::lock_guard lock(found_mutex_);
    found_.push_back(std::move(*damage));
  }
  // Counted after the damage is stored, so a caller that sees finished() finds it all in
  // TakeFound. The catalogue size is added even for a missing file, which lets the sum reach
  // totalBytes().
  checked_bytes_ += check.expected.size.value_or(0);
  ++checked_files_;
  return true;
}

std::vector<BundleDamage> BundleCheckQueue::TakeFound() {
  std::lock_guard lock(found_mutex_);
  return std::exchange(found_, {});
}

std::vector<BundleDamage> CheckBundleFiles(std::vector<BundleFileCheck> files, int threads) {
  BundleCheckQueue queue(std::move(files));
  std::size_t count = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1,
                                              std::max<std::size_t>(queue.files().size(), 1));
  // Each piece is one thread draining the shared queue, so a large file holds up no other.
  engine::ParallelFor(count, static_cast<unsigned>(count), [&queue](std::size_t) {
    while (queue.CheckNext()) {
    }
  });
  auto found = queue.TakeFound();
  std::sort(found.begin(), found.end(),
            [](const BundleDamage& a, const BundleDamage& b) { return a.index < b.index; });
  return found;
}

}  // namespace QuillmereMain::AceHotFix::internal
