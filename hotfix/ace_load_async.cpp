#include "hotfix/ace_load_async.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "catalogue/ace_ab_cfg.h"
#include "crypto/xxtea.h"
#include "engine/asset_bundle.h"
#include "engine/player.h"
#include "engine/resources.h"
#include "engine/safe_write.h"
#include "engine/shader_variant_collection.h"
#include "engine/task.h"
#include "engine/thread_pool.h"
#include "hotfix/ace_hot_fix_host.h"
#include "keyed/ab_name_config.h"
#include "strings/const_strings.h"
#include "strings/main_const.h"
#include "strings/main_key.h"

namespace QuillmereMain::AceHotFix {

struct AceLoadAsync::State : std::enable_shared_from_this<State> {
  std::int64_t TotalLength = 0;
  std::int64_t DownLoadLength = 0;
  std::vector<std::string> _groups;
  std::function<void(bool)> _onComplete;
  QuillmereAbNameConfig::Key _mainKey;
  // Kept by value: a worker that finishes after the player is gone must meet a shut-down
  // dispatcher, not freed memory.
  std::optional<engine::MainThreadDispatcher::Sender> _mainThread;
  std::vector<AbInfoRef> _loadAbs;
  std::int32_t _leftDownAbNum = 0;
  bool _isDownLoading = false;
  std::int32_t taskCount = 0;
  // Read-ahead: each time a file of the current batch leaves the reader for the engine, a worker
  // starts on an entry of the next batch, so that the file work of one batch overlaps the engine
  // loads and the frame of the batch before it. Their results are parked here until their batch
  // starts and are then handed on exactly as a batch's own results are, so every main-thread step
  // keeps its batch, order and frames. The reader never holds more than two files' bytes.
  std::vector<AbInfoRef> _readAhead;
  std::vector<LoadAceFile> _parked;
  // Entries released to the workers and not yet taken, and the worker loops running. A loop takes
  // entries until none is left, so a worker whose hand-off released the next entry goes straight
  // on with it instead of ending and waking another pool thread; none ever waits for work, so
  // nothing is left behind when the reader stops. Only these are shared with the workers.
  std::mutex _releasedMutex;
  std::deque<AbInfoRef> _released;
  int _workerLoops = 0;
  bool _shutDown = false;
  static constexpr int kWorkers = 2;

  void RunTask();
  void ReadAhead();
  void QueueLoadFile(AbInfoRef info);
  void WorkerLoop();
  void LoadFile(const AbInfoRef& info);
  void OnReadFile(LoadAceFile& file);
  void HandOn(LoadAceFile& file);
  void FinishItem();
  // Once only: a load task checks the count a frame after its own decrement, by when an
  // unreadable entry may already have brought it to zero and reported.
  bool _reported = false;
  void Report() {
    if (_reported) return;
    _reported = true;
    if (_onComplete) _onComplete(TotalLength == DownLoadLength);
  }
};

namespace {

bool IsLoaded(const std::string& name) {
  return AceHotFixResManager::LoadedAbRes.find(name) != AceHotFixResManager::LoadedAbRes.end();
}

// Worker side: the file's bytes, decrypted when the entry says so; nothing when the file cannot
// be read or does not decrypt.
std::optional<std::vector<std::uint8_t>> ReadBundleFile(const AceHotFixResManager::AbInfo& info,
                                                        const std::vector<std::uint8_t>& key) {
  if (info.resPath.empty()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  try {
    bytes = engine::ReadWholeFile(info.resPath);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
  if (info.ent && !QuillmereMainTea::DecryptInPlace(bytes, key)) return std::nullopt;
  return bytes;
}

engine::Task LoadTask(std::shared_ptr<AceLoadAsync::State> state, AceLoadAsync::LoadAceFile file);

}  // namespace

AceLoadAsync::AceLoadAsync(std::vector<std::string> groups, std::function<void(bool)> onComplete)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s._mainThread = engine::Player::Current().dispatcher().sender();
  s._mainKey = QuillmereAbNameConfig::mainTeaKey();
  if (!s._mainKey)
    throw qm::MissingMainKeyError("the bundle reader needs the main key, and none unwraps");
  s._onComplete = std::move(onComplete);
  s._groups = std::move(groups);
  for (const auto& info : AceHotFixResManager::AbPathInfos) {
    if (std::find(s._groups.begin(), s._groups.end(), info->group) != s._groups.end()) {
      s._loadAbs.push_back(info);
    }
  }
  for (auto i = s._loadAbs.size(); i-- > 0;) {
    if (IsLoaded(s._loadAbs[i]->name)) s._loadAbs.erase(s._loadAbs.begin() + static_cast<long>(i));
  }
  s._leftDownAbNum = static_cast<std::int32_t>(s._loadAbs.size());
  for (const auto& info : s._loadAbs) s.TotalLength = AddSizes(s.TotalLength, info->length);
}

std::int64_t AceLoadAsync::TotalLength() const {
  return state_->TotalLength;
}
std::int64_t AceLoadAsync::DownLoadLength() const {
  return state_->DownLoadLength;
}
bool AceLoadAsync::isDownFinish() const {
  return state_->_leftDownAbNum <= 0;
}

void AceLoadAsync::Begin() {
  if (state_->_isDownLoading) return;
  state_->_isDownLoading = true;
  state_->RunTask();
}

void AceLoadAsync::State::RunTask() {
  engine::GC::Collect();
  // The next batch is the entries read ahead for it, topped up from the list.
  std::vector<AbInfoRef> batch = std::move(_readAhead);
  _readAhead.clear();
  while (batch.size() < 2 && !_loadAbs.empty()) {
    batch.push_back(_loadAbs.front());
    _loadAbs.erase(_loadAbs.begin());
    QueueLoadFile(batch.back());
  }
  if (batch.empty()) return;
  taskCount = static_cast<std::int32_t>(batch.size());
  // Results that arrived early go on now, in the order they came; the batch cannot finish (and
  // start the next one) before the last of them has gone on, so none is handed to a later batch.
  std::vector<LoadAceFile> parked = std::move(_parked);
  _parked.clear();
  for (auto& file : parked) HandOn(file);
}

void AceLoadAsync::State::ReadAhead() {
  if (_readAhead.size() >= 2 || _loadAbs.empty()) return;
  _readAhead.push_back(_loadAbs.front());
  _loadAbs.erase(_loadAbs.begin());
  QueueLoadFile(_readAhead.back());
}

void AceLoadAsync::State::QueueLoadFile(AbInfoRef info) {
  bool start = false;
  {
    std::lock_guard lock(_releasedMutex);
    _released.push_back(std::move(info));
    if (_workerLoops < kWorkers) {
      ++_workerLoops;
      start = true;
    }
  }
  if (start)
    engine::ThreadPool::QueueUserWorkItem([self = shared_from_this()] { self->WorkerLoop(); });
}

void AceLoadAsync::State::WorkerLoop() {
  while (true) {
    AbInfoRef info;
    {
      std::lock_guard lock(_releasedMutex);
      if (_released.empty()) {
        --_workerLoops;
        return;
      }
      info = std::move(_released.front());
      _released.pop_front();
      // Once the player is gone nobody takes results: what is left is dropped unread.
      if (_shutDown) continue;
    }
    LoadFile(info);
  }
}

void AceLoadAsync::State::LoadFile(const AbInfoRef& info) {
  LoadAceFile file;
  file.AbInfo = info;
  auto bytes = ReadBundleFile(*info, *_mainKey);
  if (bytes) {
    file.data = std::move(*bytes);
  } else {
    file.readable = false;
  }
  auto self = shared_from_this();
  try {
    _mainThread->Send([self, &file] { self->OnReadFile(file); });
  } catch (const engine::PlayerShutDownError&) {
    // The player shut down before the main thread took the file: nobody is left to report to.
    std::lock_guard lock(_releasedMutex);
    _shutDown = true;
  }
}

void AceLoadAsync::State::OnReadFile(LoadAceFile& file) {
  if (std::find(_readAhead.begin(), _readAhead.end(), file.AbInfo) != _readAhead.end()) {
    _parked.push_back(std::move(file));
    return;
  }
  HandOn(file);
}

void AceLoadAsync::State::HandOn(LoadAceFile& file) {
  // This file's bytes leave the reader, so the next batch's file work may begin.
  ReadAhead();
  if (file.readable && !IsLoaded(file.AbInfo->name)) {
    AceHotFixResManager::FixHost->StartCoroutine(LoadTask(shared_from_this(), std::move(file)));
    return;
  }
  --_leftDownAbNum;
  // Registered meanwhile by another loader: finished and counted. Unreadable: finished only.
  if (file.readable) DownLoadLength = AddSizes(DownLoadLength, file.AbInfo->length);
  if (_leftDownAbNum <= 0) Report();
  FinishItem();
}

void AceLoadAsync::State::FinishItem() {
  --taskCount;
  if (taskCount <= 0) RunTask();
}

namespace {

engine::Task LoadTask(std::shared_ptr<AceLoadAsync::State> state, AceLoadAsync::LoadAceFile file) {
  auto request = engine::AssetBundle::LoadFromMemoryAsync(std::move(file.data));
  co_await request;
  --state->_leftDownAbNum;
  engine::Handle<engine::AssetBundle> bundle = request->assetBundle();
  if (bundle) {
    state->DownLoadLength = AddSizes(state->DownLoadLength, file.AbInfo->length);
    AceHotFixResManager::SetAbRes(*file.AbInfo, bundle);
    auto recorded = AceHotFixResManager::LoadedAbRes.find(file.AbInfo->name);
    if (recorded == AceHotFixResManager::LoadedAbRes.end() || !(recorded->second == bundle)) {
      // Another loader registered this name while the engine was opening ours: keep theirs and
      // close the duplicate rather than leave it open and unowned.
      bundle->Unload(true);
    } else if (file.AbInfo->name == MainConst::resources_shaders()) {
      bundle->LoadAllAssets();
      auto collection = bundle->LoadAsset<engine::ShaderVariantCollection>(qm::GetString(23));
      // A shader bundle without the collection has nothing to warm up.
      if (collection) collection->WarmUp();
    }
  }
  co_await engine::NextFrame{};
  if (state->_leftDownAbNum <= 0) state->Report();
  state->FinishItem();
}

}  // namespace

}  // namespace QuillmereMain::AceHotFix
