// The bundle registry: built from one directory's catalogue, it knows every bundle's file, the
// bundles still missing, every bundle's dependency list, and the bundles opened so far.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "crypto/xxtea.h"
#include "engine/directory_names.h"
#include "engine/file_lookup.h"
#include "engine/large_buffer.h"
#include "engine/log.h"
#include "engine/parallel_for.h"
#include "engine/process_state.h"
#include "engine/resources.h"
#include "engine/safe_write.h"
#include "engine/thread_pool.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/bundle_check.h"
#include "hotfix/hot_fix_log.h"
#include "hotfix/stale_bundles.h"
#include "keyed/ab_name_config.h"
#include "strings/main_const.h"

namespace QuillmereMain::AceHotFix {

using namespace internal;

namespace fs = std::filesystem;

std::string AceHotFixResManager::OssHotRootUrl;
std::int32_t AceHotFixResManager::HotFixVersion = -1;
AceHotFixResManager::AbInfoMap AceHotFixResManager::AbPathInfos;
std::vector<AceHotFixResManager::AbInfoRef> AceHotFixResManager::AbPlatformRes;
std::vector<AceHotFixResManager::AbInfoRef> AceHotFixResManager::AbHotFixInfos;
AceHotFixResManager::NameMap<engine::Handle<engine::AssetBundle>> AceHotFixResManager::LoadedAbRes;
std::string AceHotFixResManager::PlatformVersion = "-1";
// A test binary runs many starts in one process; each begins with the class's state as loaded.
std::int32_t AceHotFixResManager::PlatformCode = engine::ResetWithTheProcess(-1, [] {
  OssHotRootUrl.clear();
  HotFixVersion = -1;
  AbPathInfos.clear();
  AbPlatformRes.clear();
  AbHotFixInfos.clear();
  LoadedAbRes.clear();
  PlatformVersion = "-1";
  PlatformCode = -1;
  _dependsAb.Clear();
});
AbDependLists AceHotFixResManager::_dependsAb;

const AceHotFixResManager::AbInfoRef* AceHotFixResManager::AbInfoMap::find(
    std::string_view name) const {
  std::uint32_t place = index_.Find(name);
  return place == NameIndex::kNone ? nullptr : &ordered_[place];
}

void AceHotFixResManager::AbInfoMap::add(AbInfoRef info) {
  if (!index_.Insert(info->name).second) {
    throw DuplicateBundleError("the bundle catalogue names the bundle \"" + info->name +
                               "\" twice");
  }
  ordered_.push_back(std::move(info));
}

void AceHotFixResManager::AbInfoMap::addAll(std::vector<AbInfoRef> infos, unsigned threads) {
  std::vector<std::string_view> names;
  names.reserve(infos.size());
  for (const AbInfoRef& info : infos) names.emplace_back(info->name);
  std::size_t met = index_.InsertAll(names, threads);
  std::size_t added = met == NameIndex::kNoneMet ? infos.size() : met;
  ordered_.insert(ordered_.end(), std::make_move_iterator(infos.begin()),
                  std::make_move_iterator(infos.begin() + static_cast<std::ptrdiff_t>(added)));
  if (met != NameIndex::kNoneMet) {
    throw DuplicateBundleError("the bundle catalogue names the bundle \"" + infos[met]->name +
                               "\" twice");
  }
}

void AceHotFixResManager::AbInfoMap::clear() {
  ordered_.clear();
  index_.Clear();
}

void AceHotFixResManager::AbInfoMap::reserve(std::size_t count) {
  ordered_.reserve(count);
  index_.Reserve(count);
}

namespace {

// The bytes of a bundle file, or nothing, with one error entry, when the file is not there or
// cannot be read: a bundle that is not local is a lookup that finds nothing.
std::optional<std::vector<std::uint8_t>> ReadBundleBytes(const std::string& name,
                                                         const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    engine::Log::Error("the bundle \"" + name + "\" is not local: " + path +
                       (fs::exists(path, error) ? " is not a regular file" : " is missing"));
    return std::nullopt;
  }
  try {
    return engine::ReadWholeFile(path);
  } catch (const fs::filesystem_error& failure) {
    engine::Log::Error("the bundle \"" + name + "\" cannot be read from " + path + ": " +
                       failure.code().message());
    return std::nullopt;
  }
}

// Whether a looked-up bundle file counts as present: false (and the file removed, so that it is
// fetched again) for a regular file whose size is not the catalogue's, as after a truncated
// download by an older version. A catalogue without sizes (0) leaves that to the digests.
bool IsPresent(const AceHotFixResManager::AbInfo& info, const engine::FileLookup& file) {
  if (file.kind == engine::FileLookup::Kind::Missing) return false;
  if (file.kind != engine::FileLookup::Kind::Regular || info.length <= 0 ||
      file.size == static_cast<std::uint64_t>(info.length)) {
    return true;
  }
  engine::Log::Error("the bundle file " + info.resPath + " has " + std::to_string(file.size) +
                     " bytes where its catalogue says " + std::to_string(info.length) +
                     "; it is removed as damaged and counts as missing");
  std::error_code error;
  fs::remove(info.resPath, error);
  return false;
}

// Gives the current directory's missing file `info` a second name of the last directory's file of
// the same name, once that file checks whole against the entry (size and digest, as a copy from
// the package would be checked; reading it costs less than the copy it saves); true once the
// file is there. A damaged file, a file system that refuses the link, or a full one leaves it
// missing, and the download copies or fetches it as before. Any thread.
bool ShareFromLast(const AceHotFixResManager::AbInfo& info, const fs::path& source,
                   const std::shared_ptr<engine::FileBackend>& files) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(source, error))) return false;
  if (CheckBundleFile({.name = info.name, .file = source, .expected = info.Expected()})) {
    return false;
  }
  try {
    return engine::SafeLinkFile(source, info.resPath, files, engine::DirectorySync::Deferred);
  } catch (const engine::FileWriteError&) {
    return false;
  }
}

// Entries a build fills in take pieces of this many.
constexpr std::size_t kInfoPiece = 1024;

// `count` empty registry entries in one allocation, which is offered huge pages since the build
// fills it in at once; they go on up to `threads` threads when the last reference into them does.
std::shared_ptr<AceHotFixResManager::AbInfo> MakeInfoBlock(std::size_t count, unsigned threads) {
  using AbInfo = AceHotFixResManager::AbInfo;
  AbInfo* entries = std::allocator<AbInfo>{}.allocate(count);
  engine::OfferHugePages(entries, count * sizeof(AbInfo));
  std::uninitialized_default_construct_n(entries, count);
  return std::shared_ptr<AbInfo>(entries, [count, threads](AbInfo* first) {
    try {
      engine::ParallelFor((count + kInfoPiece - 1) / kInfoPiece, threads, [&](std::size_t piece) {
        std::destroy(first + piece * kInfoPiece, first + std::min(count, (piece + 1) * kInfoPiece));
      });
    } catch (...) {
      // Only the step's own set-up throws, before any piece has run.
      std::destroy_n(first, count);
    }
    std::allocator<AbInfo>{}.deallocate(first, count);
  });
}

// Decrypts in place under the main key; false when there is no key or the bytes do not fit it.
bool DecryptWithMainKey(std::vector<std::uint8_t>& bytes) {
  auto key = QuillmereAbNameConfig::mainTeaKey();
  if (!key) return false;
  return QuillmereMainTea::DecryptInPlace(bytes, *key);
}

}  // namespace

void AceHotFixResManager::InitLoadingAb() {
  // A catalogue handed on for this call must not stand in for the file in a later one, which
  // may come after the file changed.
  struct DropHandOver {
    ~DropHandOver() { _checkedCatalogue.reset(); }
  } dropHandOver;
  HotFixLog(-10010);
  std::optional<AceAbCfg> current = TakeCheckedCatalogue(HotFixCurCfgPath());
  if (current || fs::exists(HotFixCurCfgPath())) {
    if (!current) current = LoadAceAbCfg(HotFixCurCfgPath());
    if (current) {
      HotFixVersion = current->hotVersion;
      HotFixLog(-10012, HotFixVersion);
    }
  }
  std::int32_t version = -1;
  if (CheckBase(current ? &*current : nullptr, HotFixCurDir())) {
    _checkedCatalogue = CheckedCatalogue{HotFixCurCfgPath(), std::move(*current)};
    RefreshAbCfg(version, HotFixCurDir());
    StaleBundles::StartedFromCurrent();
  } else {
    if (current) {
      // An update that has not finished (a kill, a full disk, a file not uploaded yet): its
      // catalogue stays for the game's next download, and the game starts from the last
      // complete directory.
      auto gaps = BasePartGaps(*current, HotFixCurDir());
      engine::Log::Warning(
          "the current hot-fix directory " + HotFixCurDir() + " does not hold hot-fix version " +
          std::to_string(current->hotVersion) + " whole yet (" + gaps.front() +
          (gaps.size() > 1 ? " and " + std::to_string(gaps.size() - 1) + " more" : "") +
          "); the registry comes from the last complete directory");
    }
    RefreshAbCfg(version, HotFixLastDir());
    if (HotFixVersion < 0) HotFixVersion = version;
    HotFixLog(-10013, HotFixVersion, version);
  }
  HotFixLog(-10011);
  _checkedCatalogue.reset();
  if (_onInit) _onInit();
}

void AceHotFixResManager::RefreshAbCfg(std::int32_t& version, const std::string& dir) {
  RefreshAbCfg(version, dir, 0);
}

void AceHotFixResManager::RefreshAbCfg(std::int32_t& version, const std::string& dir,
                                       unsigned threads) {
  version = -1;
  std::string cfg_path = (fs::path(dir) / HotCfgFile()).string();
  HotFixLog(-10015, fs::exists(cfg_path), dir, cfg_path);
  AbPathInfos.clear();
  AbPlatformRes.clear();
  AbHotFixInfos.clear();
  _dependsAb.Clear();

  std::optional<AceAbCfg> cfg = TakeCheckedCatalogue(cfg_path);
  if (!cfg) cfg = AceAbCfg::Load(cfg_path, threads);
  if (MainSdk::IsLog) HotFixLog(-10016, cfg ? cfg->ToJsonText() : std::string("null"));
  if (!cfg) return;
  version = cfg->hotVersion;
  PlatformVersion = cfg->platform;
  PlatformCode = cfg->platformCode;
  HotFixLog(-10017, version, cfg->hotVersion, cfg->codes.size());

  const std::string& ext = MainConst::bundleExt();
  std::string prefix = dir;
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  // Every catalogue entry in registry order (codes, then each group's) with its group's name.
  struct Source {
    AceAbInfo* entry;
    const std::string* group;
  };
  std::vector<Source> sources;
  std::size_t total = cfg->codes.size();
  for (const auto& group : cfg->groups) total += group.reses.size();
  sources.reserve(total);
  for (auto& entry : cfg->codes) sources.push_back({&entry, &MainConst::_base()});
  for (auto& group : cfg->groups) {
    for (auto& entry : group.reses) sources.push_back({&entry, &group.name});
  }
  // The entries live in one block, shared by every reference into it, and are filled in on
  // several threads; only the name index is filled in order, as a bundle named twice ends the
  // build at its second entry.
  std::shared_ptr<AbInfo> block = MakeInfoBlock(total, threads);
  AbInfo* const made = block.get();
  engine::ParallelFor((total + kInfoPiece - 1) / kInfoPiece, threads, [&](std::size_t piece) {
    for (std::size_t i = piece * kInfoPiece; i < std::min(total, (piece + 1) * kInfoPiece); ++i) {
      AceAbInfo& entry = *sources[i].entry;
      AbInfo& info = made[i];
      info.group = *sources[i].group;
      info.name = std::move(entry.name);
      info.md5 = std::move(entry.md5);
      info.length = entry.size;
      info.xxh128 = std::move(entry.xxh128);
      info.sha256 = std::move(entry.sha256);
      info.ent = entry.e == 1;
      info.resPath.reserve(prefix.size() + info.md5.size() + ext.size());
      info.resPath.append(prefix).append(info.md5).append(ext);
    }
  });
  // One look-up per bundle file: a file's size must be checked anyway, so a listing of the
  // directory would only add to the look-ups. On several threads they run beside the name index
  // and the lists, which need no file; every entry is looked up, and only those the registry
  // takes are used. The thread is joined before what it reads goes.
  std::vector<engine::FileLookup> files;
  std::exception_ptr lookup_failure;
  auto look_up = [&] {
    try {
      files = engine::LookUpFiles(
          dir, total,
          [&](std::size_t i) { return std::string_view(made[i].resPath).substr(prefix.size()); },
          threads);
    } catch (...) {
      lookup_failure = std::current_exception();
    }
  };
  std::jthread lookups;
  // A catalogue of one piece is looked up faster than a thread starts.
  const bool small = total <= kInfoPiece;
  if (threads == 1 || small) {
    look_up();
  } else {
    lookups = std::jthread(look_up);
  }
  std::vector<AbInfoRef> entries;
  entries.reserve(total);
  for (std::size_t i = 0; i < total; ++i) entries.emplace_back(block, &made[i]);
  AbPathInfos.reserve(total);
  // The entries before a duplicate are still checked for their files, as they were before it
  // was met, and the duplicate's own entry counts as met for the platform list.
  std::exception_ptr duplicate;
  try {
    AbPathInfos.addAll(std::move(entries), threads);
  } catch (const DuplicateBundleError&) {
    duplicate = std::current_exception();
  }
  const std::size_t met = duplicate ? AbPathInfos.size() + 1 : total;
  std::vector<AbDependLists::Node> nodes;
  nodes.reserve(met);
  for (std::size_t i = 0; i < met; ++i) {
    nodes.push_back({made[i].name, &sources[i].entry->parents});
    if (sources[i].group->empty()) AbPlatformRes.emplace_back(block, &made[i]);
  }
  if (!duplicate) _dependsAb.Build(nodes, AbPathInfos.names(), threads);
  if (lookups.joinable()) lookups.join();
  if (lookup_failure) std::rethrow_exception(lookup_failure);
  // The registry's entries are the first ones, in order. A missing file that the package ships
  // under the same name opens from the package until a download copies it, so that a start
  // without a working remote root plays every group the package holds.
  std::vector<std::size_t> missing;
  for (std::size_t at = 0; at < AbPathInfos.size(); ++at) {
    if (!IsPresent(made[at], files[at])) missing.push_back(at);
  }
  // The current directory first takes what the last one holds under the same names; the files
  // are checked on several threads, as reading them is the cost.
  std::vector<char> shared(missing.size(), 0);  // one byte each: threads write them at once
  if (!missing.empty() && dir == HotFixCurDir()) {
    const fs::path lastDir = HotFixLastDir();
    const auto backend = engine::CurrentFileBackend();
    const engine::DirectoryNames last(lastDir);
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (last.contains(made[missing[i]].md5 + ext)) candidates.push_back(i);
    }
    engine::ParallelFor(candidates.size(), threads, [&](std::size_t piece) {
      const AbInfo& info = made[missing[candidates[piece]]];
      shared[candidates[piece]] = ShareFromLast(info, lastDir / (info.md5 + ext), backend);
    });
    if (std::find(shared.begin(), shared.end(), 1) != shared.end()) {
      try {
        engine::SyncRenamedDirectories();
      } catch (const engine::FileWriteError& failure) {
        // The second names are there for this run, and nothing is reported on the strength of
        // them: a power loss could only take them back, and a later start fetches those files.
        engine::Log::Warning(
            std::string("the files shared from the last hot-fix directory may not keep their "
                        "names over a power loss: ") +
            failure.what());
      }
    }
  }
  std::optional<engine::DirectoryNames> package;  // listed at the first missing file
  const std::string streaming = StreamingDir();
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (shared[i]) continue;
    AbInfo& info = made[missing[i]];
    AbHotFixInfos.push_back(*(AbPathInfos.begin() + static_cast<std::ptrdiff_t>(missing[i])));
    if (streaming.find("://") != std::string::npos) continue;
    if (!package) package.emplace(streaming);
    std::string name = info.md5 + ext;
    if (package->contains(name)) info.resPath = (fs::path(streaming) / name).string();
  }
  if (duplicate) std::rethrow_exception(duplicate);
  // What is left of the parsed records (their parent lists) is freed on the shared pool: for a
  // large catalogue that is a sixth of the build, which the start need not wait for. A small
  // one is freed here, as starting the pool's threads would cost a start more than the freeing.
  if (small) return;
  engine::ThreadPool::QueueUserWorkItem(
      [doomed = std::make_shared<AceAbCfg>(std::move(*cfg))]() mutable { doomed.reset(); });
}

void AceHotFixResManager::LoadedAbDepends(std::string_view abName,
                                          std::vector<std::string_view>& dependsList) {
  _dependsAb.Collect(abName, dependsList);
}

engine::Handle<engine::AssetBundle> AceHotFixResManager::LoadAbRes(std::string_view abName) {
  auto loaded = LoadedAbRes.find(abName);
  if (loaded != LoadedAbRes.end()) return loaded->second;
  const AbInfoRef* found = AbPathInfos.find(abName);
  if (found == nullptr) return {};
  const AbInfo& info = **found;
  if (info.resPath.empty()) return {};
  engine::Handle<engine::AssetBundle> bundle;
  if (info.ent) {
    HotFixLog(-1003, info.resPath);
    // Nothing is recorded for a file that is not there, so a later call finds it once it has
    // arrived.
    auto bytes = ReadBundleBytes(info.name, info.resPath);
    if (!bytes) return {};
    // A file that does not decrypt is recorded as a failed open, like a file that is not a
    // bundle, until UnLoadedAbRes forgets it.
    if (DecryptWithMainKey(*bytes)) {
      bundle = engine::AssetBundle::LoadFromMemory(std::move(*bytes));
    } else {
      engine::Log::Error("the bundle \"" + info.name + "\" (" + info.resPath +
                         ") does not decrypt under the main key");
    }
    engine::GC::Collect();
  } else {
    bundle = engine::AssetBundle::LoadFromFile(info.resPath);
  }
  LoadedAbRes.emplace(std::string(abName), bundle);
  return bundle;
}

engine::Handle<engine::AssetBundle> AceHotFixResManager::LoadAbRes(const AbInfo& info,
                                                                   std::vector<std::uint8_t> data) {
  auto loaded = LoadedAbRes.find(info.name);
  if (loaded != LoadedAbRes.end()) return loaded->second;
  if (!AbPathInfos.contains(info.name)) return {};
  auto bundle = engine::AssetBundle::LoadFromMemory(std::move(data));
  LoadedAbRes.emplace(info.name, bundle);
  return bundle;
}

void AceHotFixResManager::SetAbRes(const AbInfo& info,
                                   const engine::Handle<engine::AssetBundle>& encodeBundle) {
  if (LoadedAbRes.contains(info.name) || !AbPathInfos.contains(info.name)) return;
  LoadedAbRes.emplace(info.name, encodeBundle);
}

void AceHotFixResManager::UnLoadedAbRes(std::string_view abName) {
  auto loaded = LoadedAbRes.find(abName);
  if (loaded == LoadedAbRes.end()) return;
  if (loaded->second) loaded->second->Unload(true);
  LoadedAbRes.erase(loaded);
}

namespace {

// The inner bundle of the code bundle file `path` whose stem is `md5`, or nothing.
engine::Handle<engine::AssetBundle> OpenCodeBundle(const std::string& path,
                                                   const std::string& md5) {
  auto outer = engine::AssetBundle::LoadFromFile(path);
  if (!outer) return {};
  auto text = outer->LoadAsset<engine::TextAsset>(md5 + MainConst::_bytes());
  if (!text) return {};
  // The outer bundle was opened here, so no one else holds its one text asset.
  std::vector<std::uint8_t> bytes = text->TakeBytes();
  bool decrypted = DecryptWithMainKey(bytes);
  outer->Unload(false);
  engine::Resources::UnloadAsset(text);
  engine::GC::Collect();
  if (!decrypted) return {};
  auto inner = engine::AssetBundle::LoadFromMemory(std::move(bytes));
  engine::GC::Collect();
  return inner;
}

}  // namespace

engine::Handle<engine::AssetBundle> AceHotFixResManager::LoadABCode(const std::string& name) {
  const AbInfoRef* found = AbPathInfos.find(name);
  if (found == nullptr || (*found)->md5.empty()) return {};
  return OpenCodeBundle((*found)->resPath, (*found)->md5);
}

engine::Handle<engine::AssetBundle> AceHotFixResManager::LoadPackagedABCode(
    const std::string& name) {
  // The package's own catalogue, checked as every start checks it, names the file it ships.
  std::optional<AceAbCfg> packaged = LoadAceAbCfg(StreamingCfgPath());
  if (!packaged) return {};
  const AceAbInfo* entry = packaged->FindAb(name);
  if (entry == nullptr || entry->md5.empty()) return {};
  const AbInfoRef* found = AbPathInfos.find(name);
  if (found != nullptr && (*found)->md5 != entry->md5) {
    engine::Log::Warning("the code bundle " + (*found)->resPath +
                         " that a hot-fix brought is not loaded: this build takes code modules "
                         "from its package only");
  }
  return OpenCodeBundle(
      (std::filesystem::path(StreamingDir()) / (entry->md5 + MainConst::bundleExt())).string(),
      entry->md5);
}

engine::ContentExpectation AceHotFixResManager::AbInfo::Expected() const {
  engine::ContentExpectation expected;
  // A size of 0 is a catalogue without sizes: unknown, and the digests decide.
  if (length > 0) expected.size = static_cast<std::uint64_t>(length);
  expected.digest = xxh128;
  expected.sha256 = sha256;
  return expected;
}

}  // namespace QuillmereMain::AceHotFix
