// AceHotFixResManager: the hot-fix resource layer's class-wide state and operations.
//
// Directories and start-up (ace_hot_fix_res_manager_start.cpp): the hot-fix directory paths, the
// base set, Init, which secures a complete base set in the last hot-fix directory (kept, copied
// from the current directory, or copied from the package in later frames) and then builds the
// registry, and ClearDir.
// Registry (ace_hot_fix_res_manager_registry.cpp): the bundle registry built from one catalogue,
// the missing-file list, the dependency lists, and bundles opened on demand and kept by name.
// Asset lookup (ace_hot_fix_res_manager_lookup.cpp): assets by resource path.
//
// Registry entries (AbInfo) are shared by reference and never changed. Bundles opened through
// the registry belong to LoadedAbRes until UnLoadedAbRes; LoadABCode's bundle belongs to its
// caller. Lookups that find nothing answer nothing or the empty text. Main thread only; worker
// threads may read AbInfo objects they were handed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/ace_ab_cfg.h"
#include "engine/asset_bundle.h"
#include "engine/content_digest.h"
#include "engine/object.h"
#include "engine/resources.h"
#include "engine/ui_package.h"
#include "hotfix/ab_depend_lists.h"
#include "hotfix/ace_hot_fix_host.h"
#include "hotfix/name_index.h"

namespace engine {
class WebRequest;
}

namespace QuillmereMain::AceHotFix {

// A catalogue that names one bundle twice; the registry build ends at the second entry.
class DuplicateBundleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AceHotFixResManager {
 public:
  // One registry entry.
  struct AbInfo {
    std::string group;    // the listing group's name; the base group's name for code entries
    std::string name;     // the bundle's name
    std::string md5;      // its file's stem
    std::string resPath;  // its file in the directory the registry was built from
    bool ent = false;     // the file is XXTEA-encrypted under the main key
    std::int64_t length = 0;
    std::string xxh128;  // its quick-check digest, or empty for a catalogue without digests
    std::string sha256;  // its SHA-256, or empty for a catalogue without it

    // What its file must be: its length (a negative one bounds nothing) and its digests.
    engine::ContentExpectation Expected() const;
  };
  // The entries of one registry build live in one block: a reference kept past the next build
  // keeps that build's entries alive with it.
  using AbInfoRef = std::shared_ptr<const AbInfo>;

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  template <class T>
  using NameMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

  // Registry entries by bundle name, enumerated in insertion order (only ever cleared as a whole).
  class AbInfoMap {
   public:
    const AbInfoRef* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // Throws DuplicateBundleError when the name is present already.
    void add(AbInfoRef info);
    // add for each of `infos` in order, their names numbered on up to `threads` threads; at the
    // first name present already, the entries before it are added and DuplicateBundleError thrown.
    void addAll(std::vector<AbInfoRef> infos, unsigned threads);
    void clear();
    std::size_t size() const { return ordered_.size(); }
    bool empty() const { return ordered_.empty(); }
    void reserve(std::size_t count);
    // Numbers every name by its place in insertion order.
    const internal::NameIndex& names() const { return index_; }
    std::vector<AbInfoRef>::const_iterator begin() const { return ordered_.begin(); }
    std::vector<AbInfoRef>::const_iterator end() const { return ordered_.end(); }

   private:
    std::vector<AbInfoRef> ordered_;
    // Numbers are places in ordered_; the index views the entries' own names, which never change.
    internal::NameIndex index_;
  };

  // --- Paths and modes ---
  static std::string HotFixDir();
  static const std::string& HotFixCurDir();
  static const std::string& HotFixLastDir();
  static std::string HotCfgFile();
  static const std::string& HotFixCurCfgPath();
  static const std::string& HotFixLastCfgPath();
  static std::string StreamingDir();
  static const std::string& StreamingCfgPath();
  static bool IsAbMode() { return true; }
  static bool IsHotFixMode() { return true; }

  // --- Start-up ---
  // Fixes the base set, creates the hot-fix directories and the host, secures a complete base
  // set in the last directory and builds the registry; `onInit` runs once the registry is ready
  // (before Init returns when no package copy is needed, else in a later frame), or never when
  // the base set cannot be made complete. File errors pass to the caller.
  static void Init(std::function<void()> onInit);
  // Deletes every file directly inside `dir`; subdirectories stay; a missing `dir` is fine.
  static void ClearDir(const std::string& dir);

  // --- Registry ---
  static std::string OssHotRootUrl;
  static std::int32_t HotFixVersion;
  static AbInfoMap AbPathInfos;
  static std::vector<AbInfoRef> AbPlatformRes;
  // Entries whose file was missing when the registry was built; the download manager removes
  // an entry once its file has arrived.
  static std::vector<AbInfoRef> AbHotFixInfos;
  // The base set: the names of ids 10 and 11 on first use, two more added by Init.
  static std::vector<std::string>& BaseAbRes();
  // Every bundle opened through the registry; a failed open is recorded as nothing.
  static NameMap<engine::Handle<engine::AssetBundle>> LoadedAbRes;
  static std::string PlatformVersion;
  static std::int32_t PlatformCode;
  static engine::Handle<AceHotFixHost> FixHost;

  // Rebuilds the registry from the catalogue in `dir`; `version` gets its hotVersion, or -1
  // when the file holds no catalogue. Opened bundles stay. Throws when the file is missing or
  // does not decode (after clearing the registry), and DuplicateBundleError.
  static void RefreshAbCfg(std::int32_t& version, const std::string& dir);
  // The same on up to `threads` threads (0: as many as pay; 1: the calling thread alone), with
  // the same registry, errors and file removals whatever the count.
  static void RefreshAbCfg(std::int32_t& version, const std::string& dir, unsigned threads);
  // The open bundle named `abName`, opening and recording it on first use, or nothing. An
  // encrypted file that is missing or unreadable gives nothing with one error entry and is not
  // recorded, so a later call opens it once it has arrived.
  static engine::Handle<engine::AssetBundle> LoadAbRes(std::string_view abName);
  // The open bundle for `info.name`, opened from the plain bundle bytes `data` when not yet
  // recorded; nothing for a name the registry does not know.
  static engine::Handle<engine::AssetBundle> LoadAbRes(const AbInfo& info,
                                                       std::vector<std::uint8_t> data);
  // Records a bundle the caller opened, when the name is known and not yet recorded.
  static void SetAbRes(const AbInfo& info, const engine::Handle<engine::AssetBundle>& encodeBundle);
  // Closes the recorded bundle with its loaded assets and forgets the record.
  static void UnLoadedAbRes(std::string_view abName);
  // Opens the inner code bundle of the code bundle `name`, or nothing; the caller owns it.
  static engine::Handle<engine::AssetBundle> LoadABCode(const std::string& name);
  // The same from the package as it shipped, whatever a hot-fix brought: the entry of the
  // package's own catalogue and its file in the streaming folder, for builds that take code
  // modules from the package only (a hot-fix's other code bundle is named in one warning).
  static engine::Handle<engine::AssetBundle> LoadPackagedABCode(const std::string& name);

  // --- Asset lookup ---
  // The asset at resource path `name` (with `extension` appended to its asset name) of the
  // asset type `type` (an empty type takes any), opening its bundle and the bundle's
  // dependencies; or nothing.
  static engine::Handle<engine::Object> LoadAsset(std::string_view name, std::string_view extension,
                                                  const std::string& type);
  template <class T>
  static engine::Handle<T> LoadAsset(std::string_view name, std::string_view extension = {});
  // The UI package's resource loader: the asset without dependencies, and its release mode
  // (Custom when a bundle was found, Unload when not).
  static engine::Handle<engine::Object> LoadFuiAsset(const std::string& name,
                                                     const std::string& extension,
                                                     const std::string& type,
                                                     engine::ReleaseMode& destroyMethod);
  // The md5 (file stem) and the file path of the registry entry `name`, or the empty text.
  static std::string GetABName(std::string_view name);
  static std::string GetABResPath(std::string_view name);

  // The bundle name and the asset name that the asset-name grammar gives a resource path.
  struct AssetAddress {
    std::string bundle;
    std::string asset;
  };
  static AssetAddress AssetAddressOf(std::string_view name, std::string_view extension);
  // The bundle name that the UI package's loader opens for a path.
  static std::string FuiBundleNameOf(std::string_view name);

 private:
  friend class AceHotFixResManagerTestAccess;

  static std::string OpenAssetBundlesTestMode();
  static std::string AceEditorIsHotFixMode();
  static void FillBaseAbRes(const std::string& res);
  // Whether `dir` holds the base part of the catalogue: every base-set name listed in its codes
  // or its base group, and the file of every entry there present.
  static bool CheckBase(const AceAbCfg* aceAbCfg, const std::string& dir);
  // What keeps CheckBase from being true, one text per gap; empty when the part is complete.
  static std::vector<std::string> BasePartGaps(const AceAbCfg& aceAbCfg, const std::string& dir);
  static void CheckLastAbCfg();
  static void FillLastRes(const AceAbCfg& aceAbCfg);
  // Reads a package location through a web request; `destination`, when given, receives the
  // body through a temporary file instead of memory. `cb` gets the finished request.
  static void LoadLocalRes(const std::string& path,
                           std::function<void(const std::shared_ptr<engine::WebRequest>&)> cb,
                           const std::filesystem::path& destination = {},
                           const engine::ContentExpectation& expected = {});
  // The catalogue at `path`, or nothing when there is no file; a file that fails in any way
  // (not a regular file, unreadable, not decoding, holding nothing, a bundle named twice, a
  // missing or bad signature where signatures are required) counts as no catalogue, with one
  // engine error entry per start naming it and why. Taken with a bad signature where they are
  // not required, with one warning entry per start.
  static std::optional<AceAbCfg> LoadAceAbCfg(const std::string& path);
  // The catalogue that this start has just read and checked at `path`, handed on to the
  // registry build in the same call so that one start parses the file once; nothing for another
  // path. InitLoadingAb drops a hand-over that nothing took before it returns.
  static std::optional<AceAbCfg> TakeCheckedCatalogue(const std::string& path);
  static void InitLoadingAb();
  static void LoadedAbDepends(std::string_view abName, std::vector<std::string_view>& dependsList);
  // The package copy after the packaged catalogue (`request`) and its signature (`signature`,
  // read first) were read.
  static void CopyBaseFromPackage(const std::shared_ptr<engine::WebRequest>& request,
                                  const std::shared_ptr<engine::WebRequest>& signature);

  static std::string _hotFixCurDir;
  static std::string _hotFixLastDir;
  static std::string _hotFixCurCfgPath;
  static std::string _hotFixLastCfgPath;
  static std::string _streamingCfgPath;
  static std::function<void()> _onInit;
  static std::vector<std::string> _refusedCatalogues;  // reported during this start
  struct CheckedCatalogue {
    std::string path;
    AceAbCfg cfg;
  };
  static std::optional<CheckedCatalogue> _checkedCatalogue;  // see TakeCheckedCatalogue
  static internal::AbDependLists _dependsAb;
};

template <class T>
engine::Handle<T> AceHotFixResManager::LoadAsset(std::string_view name,
                                                 std::string_view extension) {
  if (!IsAbMode()) return engine::HandleCast<T>(engine::Resources::Load(std::string(name)));
  return engine::HandleCast<T>(LoadAsset(name, extension, engine::AssetTypeName<T>()));
}

}  // namespace QuillmereMain::AceHotFix
