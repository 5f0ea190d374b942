// Hot-fix directories, the base set, and the start-up check that secures a complete base set in
// the last hot-fix directory.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>

#include "catalogue/catalogue_signature.h"
#include "engine/kept_partial.h"
#include "engine/log.h"
#include "engine/parallel_for.h"
#include "engine/player.h"
#include "engine/process_state.h"
#include "engine/safe_write.h"
#include "engine/web_request.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/base_set.h"
#include "hotfix/hot_fix_log.h"
#include "hotfix/remote_root.h"
#include "strings/main_const.h"
#include "strings/start_up_stop.h"

namespace QuillmereMain::AceHotFix {

using namespace internal;

namespace fs = std::filesystem;

std::string AceHotFixResManager::_hotFixCurDir;
std::string AceHotFixResManager::_hotFixLastDir;
std::string AceHotFixResManager::_hotFixCurCfgPath;
std::string AceHotFixResManager::_hotFixLastCfgPath;
std::string AceHotFixResManager::_streamingCfgPath;
std::function<void()> AceHotFixResManager::_onInit;
// A test binary runs many starts in one process; each begins with the class's state as loaded.
std::vector<std::string> AceHotFixResManager::_refusedCatalogues =
    engine::ResetWithTheProcess(std::vector<std::string>(), [] {
      for (auto* path : {&_hotFixCurDir, &_hotFixLastDir, &_hotFixCurCfgPath, &_hotFixLastCfgPath,
                         &_streamingCfgPath}) {
        path->clear();
      }
      _onInit = nullptr;
      _refusedCatalogues.clear();
      _checkedCatalogue.reset();
      FixHost = {};
    });
std::optional<AceHotFixResManager::CheckedCatalogue> AceHotFixResManager::_checkedCatalogue;
engine::Handle<AceHotFixHost> AceHotFixResManager::FixHost;

namespace {

std::string Join(const std::string& left, const std::string& right) {
  return (fs::path(left) / right).string();
}

const std::string& Kept(std::string& field, const std::function<std::string()>& compute) {
  if (field.empty()) field = compute();
  return field;
}

std::string BundleFileName(const std::string& md5) {
  return md5 + MainConst::bundleExt();
}

// The entries whose files make up a directory's base part: codes, then the base group's.
template <class Each>
void ForEachBasePartEntry(const AceAbCfg& cfg, Each each) {
  AceHotFix::internal::ForEachBasePartEntry(cfg, MainConst::_base(), each);
}

}  // namespace

std::string AceHotFixResManager::HotFixDir() {
  return Join(engine::Application::persistentDataPath().string(), MainConst::HotFile_());
}

const std::string& AceHotFixResManager::HotFixCurDir() {
  return Kept(_hotFixCurDir, [] { return Join(HotFixDir(), qm::GetString(7)); });
}

const std::string& AceHotFixResManager::HotFixLastDir() {
  return Kept(_hotFixLastDir, [] { return Join(HotFixDir(), qm::GetString(9)); });
}

std::string AceHotFixResManager::HotCfgFile() {
  return MainConst::res_cfg_txt();
}

const std::string& AceHotFixResManager::HotFixCurCfgPath() {
  return Kept(_hotFixCurCfgPath, [] { return Join(HotFixCurDir(), HotCfgFile()); });
}

const std::string& AceHotFixResManager::HotFixLastCfgPath() {
  return Kept(_hotFixLastCfgPath, [] { return Join(HotFixLastDir(), HotCfgFile()); });
}

std::string AceHotFixResManager::StreamingDir() {
  return engine::Application::streamingAssetsPath().string();
}

const std::string& AceHotFixResManager::StreamingCfgPath() {
  return Kept(_streamingCfgPath, [] { return Join(StreamingDir(), HotCfgFile()); });
}

std::string AceHotFixResManager::OpenAssetBundlesTestMode() {
  return qm::GetString(3);
}

std::string AceHotFixResManager::AceEditorIsHotFixMode() {
  return qm::GetString(4);
}

namespace {

// Filled on first use, when the constant-string table is loaded, not at program start; a reset
// process fills it again from the table it loads then.
std::optional<std::vector<std::string>> base_ab_res;
[[maybe_unused]] const bool kBaseAbResReset = engine::OnProcessReset([] { base_ab_res.reset(); });

}  // namespace

std::vector<std::string>& AceHotFixResManager::BaseAbRes() {
  if (!base_ab_res) {
    base_ab_res.emplace();
    for (std::int32_t id : kBaseCodeNameIds) base_ab_res->push_back(qm::GetString(id));
  }
  return *base_ab_res;
}

void AceHotFixResManager::FillBaseAbRes(const std::string& res) {
  // Every Init adds its names; a name already in the set stays once, or a later Init of the same
  // process would look for it twice in a catalogue that lists it once.
  auto name = BaseAbResName(res, MainConst::sign_(), MainConst::signAdd(), MainConst::signLine());
  auto& base = BaseAbRes();
  if (std::find(base.begin(), base.end(), name) == base.end()) base.push_back(std::move(name));
}

namespace {

// Logs why start-up ends here and tells the host through the typed event.
void StopStart(StartUpStopKind kind, const std::string& message) {
  engine::Log::Error(message);
  StartUpStops::Report(kind, message);
}

}  // namespace

void AceHotFixResManager::Init(std::function<void()> onInit) {
  for (std::int32_t id : kBaseResourcePathIds) FillBaseAbRes(qm::GetString(id));
  _refusedCatalogues.clear();
  ForgetRemoteRootWarnings();
  for (const std::string& dir : {HotFixDir(), HotFixLastDir(), HotFixCurDir()}) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(dir, error))) {
      // Start-up, clean-up and repair would follow it out of the data directory and change
      // files there; the link goes (never its target) and an empty directory takes its place.
      engine::Log::Error("the hot-fix directory " + dir +
                         " is a symbolic link; the link is removed and the directory made anew");
      if (!fs::remove(dir, error) || error) {
        StopStart(StartUpStopKind::BaseSetIncomplete,
                  "cannot remove the link " + dir + "; start-up stops");
        return;
      }
    }
    auto status = fs::status(dir, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
      // Not ours to remove: whatever put it there may still want it.
      StopStart(StartUpStopKind::BaseSetIncomplete,
                "cannot use the hot-fix directory " + dir +
                    ": a file that is not a directory is in the way; start-up stops");
      return;
    }
    if (!fs::exists(status)) engine::CreateDirectoriesDurably(dir);
    // What a killed process left: no transfer of this process runs yet. A kept partial download
    // stays for the transfer that continues it.
    engine::RemoveTransferLeftovers(dir);
  }
  _onInit = std::move(onInit);
  auto host = engine::GameObject::Create(qm::GetString(17));
  FixHost = host->AddComponent<AceHotFixHost>();
  engine::DontDestroyOnLoad(host);
  CheckLastAbCfg();
}

std::vector<std::string> AceHotFixResManager::BasePartGaps(const AceAbCfg& aceAbCfg,
                                                           const std::string& dir) {
  std::vector<std::string> gaps;
  for (const auto& gap :
       FindBasePartGaps(aceAbCfg, dir, BaseAbRes(), MainConst::_base(), MainConst::bundleExt())) {
    if (gap.kind == BasePartGap::Kind::Link) {
      // A link could lead reads, repairs and clean-up to a file outside the data directory; the
      // link itself is removed, never what it points at, and the bundle fetched again.
      fs::path path = fs::path(dir) / gap.file;
      engine::Log::Error("the bundle file " + path.string() +
                         " is a symbolic link; the link is removed and the bundle counts as "
                         "missing");
      std::error_code error;
      fs::remove(path, error);
    }
    if (gap.kind == BasePartGap::Kind::WrongSize) {
      // A file of another size than its catalogue's is damaged, and removed so that it counts,
      // and is fetched again, as missing.
      fs::path path = fs::path(dir) / gap.file;
      engine::Log::Error("the bundle file " + path.string() + " has " + std::to_string(gap.size) +
                         " bytes where its catalogue says " + std::to_string(gap.expected) +
                         "; it is removed as damaged");
      std::error_code error;
      fs::remove(path, error);
    }
    gaps.push_back(gap.Text());
  }
  return gaps;
}

bool AceHotFixResManager::CheckBase(const AceAbCfg* aceAbCfg, const std::string& dir) {
  return aceAbCfg != nullptr && BasePartGaps(*aceAbCfg, dir).empty();
}

std::optional<AceAbCfg> AceHotFixResManager::LoadAceAbCfg(const std::string& path) {
  std::error_code error;
  auto status = fs::status(path, error);
  if (!fs::exists(status)) return std::nullopt;
  // The current catalogue is read twice during a start; what is wrong with it is said once.
  auto reportOnce = [&path] {
    if (std::find(_refusedCatalogues.begin(), _refusedCatalogues.end(), path) !=
        _refusedCatalogues.end()) {
      return false;
    }
    _refusedCatalogues.push_back(path);
    return true;
  };
  std::string reason;
  if (!fs::is_regular_file(status)) {
    // Reading a FIFO or a device would block or never end.
    reason = "it is not a regular file";
  } else {
    try {
      auto bytes = engine::ReadWholeFile(path);
      std::string problem =
          CatalogueSignatureProblem(bytes, ReadFileIfPresent(CatalogueSignatureFile(path)));
      if (!problem.empty() && CatalogueSignatureRequired()) throw CatalogueError(problem);
      auto cfg = AceAbCfg::Parse({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
      if (cfg) {
        cfg->Validate();
        if (!problem.empty() && reportOnce()) {
          engine::Log::Warning("the bundle catalogue " + path + " is used although " + problem);
        }
        return cfg;
      }
      reason = "it holds no catalogue";
    } catch (const std::exception& failure) {
      reason = failure.what();
    }
  }
  // Whatever the failure, the catalogue counts as none and start-up falls through to the next
  // source; a catalogue and a signature that a kill left from two versions heal that way too.
  if (reportOnce()) {
    engine::Log::Error("the bundle catalogue " + path + " is not used: " + reason +
                       "; treated as absent");
  }
  return std::nullopt;
}

std::optional<AceAbCfg> AceHotFixResManager::TakeCheckedCatalogue(const std::string& path) {
  if (!_checkedCatalogue || _checkedCatalogue->path != path) return std::nullopt;
  std::optional<AceAbCfg> cfg = std::move(_checkedCatalogue->cfg);
  _checkedCatalogue.reset();
  return cfg;
}

void AceHotFixResManager::CheckLastAbCfg() {
  HotFixLog(-1004);
  auto last = LoadAceAbCfg(HotFixLastCfgPath());
  if (CheckBase(last ? &*last : nullptr, HotFixLastDir())) {
    HotFixLog(-1006, last->hotVersion, 0);
    HotFixLog(-1005);
    _checkedCatalogue = CheckedCatalogue{HotFixLastCfgPath(), std::move(*last)};
    InitLoadingAb();
    return;
  }
  auto current = LoadAceAbCfg(HotFixCurCfgPath());
  if (CheckBase(current ? &*current : nullptr, HotFixCurDir())) {
    try {
      FillLastRes(*current);
    } catch (const engine::FileWriteError& error) {
      // The current directory holds the whole version and the registry is built from it: a
      // full disk only postpones its second copy to a start that finds the space.
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(HotFixLastDir(), ignored)) {
        if (!entry.is_directory(ignored)) fs::remove(entry.path(), ignored);
      }
      engine::Log::Warning("cannot fill the last hot-fix directory " + HotFixLastDir() +
                           " from the current one (" + error.code().message() +
                           "); the game starts from the current directory, and a later start "
                           "fills the last one");
    }
    HotFixLog(-1006, current->hotVersion, 1);
    HotFixLog(-1005);
    _checkedCatalogue = CheckedCatalogue{HotFixCurCfgPath(), std::move(*current)};
    InitLoadingAb();
    return;
  }
  // The signature is read first, so the catalogue is judged in the frame it arrives.
  LoadLocalRes(Join(StreamingDir(), CatalogueSignatureFileName()),
               [](const std::shared_ptr<engine::WebRequest>& signature) {
                 LoadLocalRes(StreamingCfgPath(),
                              [signature](const std::shared_ptr<engine::WebRequest>& request) {
                                CopyBaseFromPackage(request, signature);
                              });
               });
}

void AceHotFixResManager::CopyBaseFromPackage(
    const std::shared_ptr<engine::WebRequest>& request,
    const std::shared_ptr<engine::WebRequest>& signature) {
  ClearDir(HotFixLastDir());
  if (!request->IsDone() || !request->error().empty()) {
    // Nothing to write: an empty file in its place would only be read as no catalogue.
    StopStart(StartUpStopKind::BaseSetIncomplete, "cannot read the package catalogue " +
                                                      StreamingCfgPath() + ": " + request->error() +
                                                      "; start-up stops");
    return;
  }
  std::optional<std::vector<std::uint8_t>> signatureBytes;
  if (signature->IsDone() && signature->error().empty()) signatureBytes = signature->data();
  std::string problem = CatalogueSignatureProblem(request->data(), signatureBytes);
  if (!problem.empty()) {
    if (CatalogueSignatureRequired()) {
      StopStart(StartUpStopKind::BadSignature, "the package catalogue " + StreamingCfgPath() +
                                                   " is not used: " + problem + "; start-up stops");
      return;
    }
    engine::Log::Warning("the package catalogue " + StreamingCfgPath() + " is used although " +
                         problem);
    // Its copy in the last directory is the same catalogue: said once.
    _refusedCatalogues.push_back(HotFixLastCfgPath());
  }
  // The signature lands before its catalogue: a kill between the two leaves no catalogue, and
  // the next start copies again.
  if (signatureBytes) {
    engine::SafeWriteFile(CatalogueSignatureFile(HotFixLastCfgPath()), *signatureBytes);
  }
  engine::SafeWriteFile(HotFixLastCfgPath(), request->data());
  auto packaged = std::make_shared<std::optional<AceAbCfg>>();
  std::string reason = "it holds no catalogue";
  try {
    const auto& bytes = request->data();
    *packaged = AceAbCfg::Parse({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (*packaged) (*packaged)->Validate();
  } catch (const std::exception& failure) {
    packaged->reset();
    reason = failure.what();
  }
  if (!*packaged) {
    StopStart(StartUpStopKind::BaseSetIncomplete, "the package catalogue " + StreamingCfgPath() +
                                                      " is not used: " + reason +
                                                      "; start-up stops");
    return;
  }

  std::vector<std::pair<std::string, engine::ContentExpectation>> files;
  ForEachBasePartEntry(**packaged, [&](const AceAbInfo& entry) {
    files.emplace_back(BundleFileName(entry.md5), ExpectedFile(entry));
  });
  // The final check runs after the last copy that was started, whatever the base set's size.
  auto countdown = std::make_shared<std::size_t>(files.size());
  auto failed = std::make_shared<bool>(false);
  auto finish = [packaged, failed] {
    auto gaps = BasePartGaps(**packaged, HotFixLastDir());
    if (!gaps.empty()) {
      HotFixLog(-1007);
      std::string text;
      for (const auto& gap : gaps) text += (text.empty() ? "" : "; ") + gap;
      text = "the package catalogue " + StreamingCfgPath() +
             " does not make a complete base set: " + text + "; start-up stops";
      // A failed copy has logged why already.
      if (!*failed) engine::Log::Error(text);
      StartUpStops::Report(StartUpStopKind::BaseSetIncomplete, text);
      return;
    }
    HotFixLog(-1006, (*packaged)->hotVersion, 2);
    HotFixLog(-1005);
    InitLoadingAb();
  };
  if (files.empty()) {
    finish();
    return;
  }
  for (const auto& [file, expected] : files) {
    std::string source = Join(StreamingDir(), file);
    std::string destination = Join(HotFixLastDir(), file);
    LoadLocalRes(
        source,
        [countdown, failed, source, destination,
         finish](const std::shared_ptr<engine::WebRequest>& copy) {
          --*countdown;
          // The request streamed the body to the destination through a temporary file.
          if (copy->IsDone() && copy->error().empty()) {
            HotFixLog(-1008, destination);
          } else {
            HotFixLog(-1009, destination);
            *failed = true;
            engine::Log::Error("cannot copy the package file " + source + " to " + destination +
                               ": " + copy->error());
          }
          if (*countdown == 0) finish();
        },
        destination, expected);
  }
}

void AceHotFixResManager::FillLastRes(const AceAbCfg& aceAbCfg) {
  ClearDir(HotFixLastDir());
  auto files = engine::CurrentFileBackend();
  // Files in the hot-fix directories are never changed in place, so the last directory takes
  // each one as a second name of the current directory's file, which costs no space; only where
  // the file system refuses links is it copied. Each copy is a file sync the disk takes its time
  // over, so the copies run on several threads at once and their syncs overlap. The signature
  // travels with its catalogue, ahead of it, so that the last directory verifies on later starts
  // and a kill between the two copies leaves no catalogue there. One directory sync for the whole
  // copy, before start-up goes on to rely on it; the log tells the copies in catalogue order once
  // they are all done.
  struct Copy {
    fs::path source;
    fs::path destination;
    bool after = false;  // runs right after the copy before it, on the same thread
  };
  std::vector<Copy> copies;
  std::error_code error;
  fs::path signature = CatalogueSignatureFile(HotFixCurCfgPath());
  if (fs::is_regular_file(signature, error)) {
    copies.push_back({signature, CatalogueSignatureFile(HotFixLastCfgPath())});
  }
  copies.push_back({HotFixCurCfgPath(), HotFixLastCfgPath(), !copies.empty()});
  const std::size_t logged = copies.size() - 1;  // the catalogue's copy is logged, not its sig
  ForEachBasePartEntry(aceAbCfg, [&copies](const AceAbInfo& entry) {
    copies.push_back({Join(HotFixCurDir(), BundleFileName(entry.md5)),
                      Join(HotFixLastDir(), BundleFileName(entry.md5))});
  });
  // Pieces of work: a copy with the ones that must follow it.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (!copies[i].after) starts.push_back(i);
  }
  std::vector<std::exception_ptr> failures(copies.size());
  std::vector<char> done(copies.size(), 0);  // one byte each: threads write them at once
  constexpr unsigned kMostCopiesAtOnce = 8;
  engine::ParallelFor(starts.size(), kMostCopiesAtOnce, [&](std::size_t piece) {
    for (std::size_t i = starts[piece]; i < copies.size(); ++i) {
      if (i != starts[piece] && !copies[i].after) break;
      try {
        if (!engine::SafeLinkFile(copies[i].source, copies[i].destination, files,
                                  engine::DirectorySync::Deferred)) {
          engine::SafeCopyFile(copies[i].source, copies[i].destination, files,
                               engine::DirectorySync::Deferred);
        }
        done[i] = 1;
      } catch (...) {
        failures[i] = std::current_exception();
        break;
      }
    }
  });
  // The first failure in catalogue order ends the start, as a copy after copy would have.
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (failures[i]) std::rethrow_exception(failures[i]);
    if (!done[i]) continue;
    if (i >= logged) HotFixLog(-10014, copies[i].source.string(), copies[i].destination.string());
  }
  engine::SyncRenamedDirectories();
}

void AceHotFixResManager::ClearDir(const std::string& dir) {
  std::error_code error;
  // A file in the directory's place is left for Init to report, and so is a link in place of
  // the directory or of the hot-fix directory above it: clearing through it would delete files
  // outside the data directory.
  if (fs::is_symlink(fs::symlink_status(fs::path(dir).parent_path(), error)) ||
      fs::is_symlink(fs::symlink_status(dir, error))) {
    return;
  }
  if (!fs::is_directory(dir, error)) return;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_directory()) files.push_back(entry.path());
  }
  for (const auto& file : files) fs::remove(file);
}

void AceHotFixResManager::LoadLocalRes(
    const std::string& path, std::function<void(const std::shared_ptr<engine::WebRequest>&)> cb,
    const fs::path& destination, const engine::ContentExpectation& expected) {
  auto request =
      engine::WebRequest::Get(path.find("://") == std::string::npos ? engine::FileUrl(path) : path);
  if (!destination.empty()) request->SetDestination(destination);
  if (!destination.empty()) request->ExpectContent(expected);
  // A body read into memory is the package's catalogue or its signature.
  if (destination.empty()) {
    request->LimitBody(engine::Player::Current().settings().maxCatalogueBytes);
  }
  auto task =
      [](std::shared_ptr<engine::WebRequest> request,
         std::function<void(const std::shared_ptr<engine::WebRequest>&)> cb) -> engine::Task {
    request->SendWebRequest();
    co_await request;
    if (cb) cb(request);
  };
  FixHost->StartCoroutine(task(std::move(request), std::move(cb)));
}

}  // namespace QuillmereMain::AceHotFix
