// The lanes' logic; engine/transfer_lanes.h says what a lane does, and engine/network_driver.h
// what it leaves to the network library.
#include "engine/transfer_lanes.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "engine/file_copy.h"
#include "engine/kept_partial.h"
#include "engine/safe_write.h"
#include "engine/thread_pool.h"
#include "engine/web_request_transport.h"

namespace engine {

namespace {

// A local copy's piece per loop turn: large enough for kernel copies to run at disk speed, small
// enough that the lane's other transfers wait no more than a few milliseconds.
constexpr std::uint64_t kCopyPieceBytes = 8u << 20;
// Landings in flight: per chain (each holds an open file), and threads for all lanes. A sync of
// a small file waits mostly for a journal commit, so many in flight cost little and share them.
constexpr std::size_t kLandingsPerChain = 32;
constexpr int kLandingThreads = 16;

bool StartsWithNoCase(const std::string& line, const char* prefix) {
  return strncasecmp(line.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string HeaderValue(const std::string& line) {
  auto colon = line.find(':');
  if (colon == std::string::npos) return {};
  auto begin = line.find_first_not_of(" \t", colon + 1);
  if (begin == std::string::npos) return {};
  auto end = line.find_last_not_of(" \t\r\n");
  return line.substr(begin, end + 1 - begin);
}

// A running network transfer: what the lane knows of it, and the driver's request beside it.
struct Active final : NetworkReceiver {
  void OnHeader(std::string_view line) override;
  std::size_t OnBody(const char* data, std::size_t bytes) override;

  std::shared_ptr<WebTransfer> transfer;
  std::unique_ptr<NetworkDriver::Request> request;
  // The scheme, host and port the transfer asked, for the count of requests in flight per host.
  std::string host;
  // The body piece in hand waits for the receive bound's allowance; the driver holds it.
  bool held = false;
  std::unique_ptr<SafeFileWriter> writer;
  bool bodyStarted = false;
  bool discardBody = false;
  // Bytes of an error answer's body, which is read and dropped.
  std::uint64_t discardedBytes = 0;
  // The body went past the transfer's BodyLimit and was cut off.
  bool bodyCut = false;
  bool writeFailed = false;
  std::string writeError;
  // Validators and range support of the latest answer (redirects start a new answer).
  std::string etag;
  std::string lastModified;
  bool acceptRanges = false;
  std::string contentRange;
  // The body may be continued by a later start: its record is written once the partial holds
  // kKeptPartialRecordBytes.
  bool recordDue = false;
  // When the server last sent anything; a driver's low-speed limit averages over seconds and
  // reacts late, so the lane measures silence itself.
  std::chrono::steady_clock::time_point lastActivity;
  bool timedOut = false;
};

// Whether a Content-Range value ("bytes 100-1999/2000") is the rest of a file from `offset`: to
// its last byte, and of `size` bytes in all where the size is known. Numbers are read as 64 bits
// whatever `long` holds, so that a resume past 2 GiB matches on every system.
bool IsRestFrom(std::string_view value, std::uint64_t offset, std::optional<std::uint64_t> size) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return false;
  value.remove_prefix(kUnit.size());
  const char* at = value.data();
  const char* stop = value.data() + value.size();
  auto number = [&](char after) -> std::optional<std::uint64_t> {
    std::uint64_t read = 0;
    auto [end, error] = std::from_chars(at, stop, read);
    if (error != std::errc{} || (after != 0 && (end == stop || *end != after))) return {};
    if (after == 0 && end != stop) return {};
    at = after != 0 ? end + 1 : end;
    return read;
  };
  auto first = number('-');
  auto last = first ? number('/') : std::nullopt;
  if (!first || !last || *first != offset || *last < *first) return false;
  if (at != stop && *at == '*') return !size && at + 1 == stop;
  auto total = number(0);
  return total && *last + 1 == *total && (!size || *total == *size);
}

// The validator that can guard a later range request for the latest answer: its strong ETag,
// else its Last-Modified date; empty when it named neither (weak tags cannot guard a range).
std::string RangeValidator(const Active& active) {
  if (!active.etag.empty() && active.etag.rfind("W/", 0) != 0) return active.etag;
  return active.lastModified;
}

// Describes the bytes of a body that a later start may continue. One that the server could not
// resume (no validator, no ranges) gets no record, and its bytes go when the transfer fails.
void RecordKeptPartial(const Active& active) {
  const WebTransfer& transfer = *active.transfer;
  std::string validator = RangeValidator(active);
  if (validator.empty() && transfer.resumed) validator = transfer.resumeValidator;
  bool ranges = active.acceptRanges || transfer.resumed;
  if (!ranges || !IsKeptPartialValidator(validator)) return;
  try {
    WriteKeptPartialRecord(transfer.destination,
                           {.url = transfer.url,
                            .size = transfer.expected.size.value_or(0),
                            .sha256 = transfer.expected.sha256,
                            .validator = validator},
                           transfer.files);
  } catch (const FileWriteError&) {
    // Without its record the partial is only good for a repeat in this start.
  }
}

void Active::OnHeader(std::string_view received) {
  lastActivity = std::chrono::steady_clock::now();
  std::string line(received);
  if (StartsWithNoCase(line, "HTTP/")) {
    etag.clear();
    lastModified.clear();
    acceptRanges = false;
    contentRange.clear();
  } else if (StartsWithNoCase(line, "etag:")) {
    etag = HeaderValue(line);
  } else if (StartsWithNoCase(line, "last-modified:")) {
    lastModified = HeaderValue(line);
  } else if (StartsWithNoCase(line, "accept-ranges:")) {
    acceptRanges = HeaderValue(line) == "bytes";
  } else if (StartsWithNoCase(line, "content-range:")) {
    contentRange = HeaderValue(line);
  }
}

// Starts the temporary file of the destination; false (with the write error) when it fails.
bool OpenWriter(Active& active, bool append) {
  WebTransfer& transfer = *active.transfer;
  try {
    active.writer = std::make_unique<SafeFileWriter>(
        transfer.destination, transfer.partPath, append, transfer.files, transfer.expected.kinds());
    return true;
  } catch (const std::filesystem::filesystem_error& failure) {
    active.writeError = failure.what();
    return false;
  }
}

// Decides at the first body byte where the body goes: discarded (HTTP error into a file),
// appended to the partial file (the server sent exactly the rest of the file), or a fresh
// temporary file (the server sent the whole file: it changed, or ignores ranges).
bool OpenBody(Active& active) {
  WebTransfer& transfer = *active.transfer;
  long code = active.request->ResponseCode();
  if (transfer.destination.empty()) return true;
  if (code >= 400) {
    active.discardBody = true;
    return true;
  }
  bool append = false;
  if (transfer.resumeOffset > 0 && code == 206) {
    if (!IsRestFrom(active.contentRange, transfer.resumeOffset, transfer.expected.size)) {
      std::string size = transfer.expected.size ? std::to_string(*transfer.expected.size) : "?";
      active.writeError = "the server answered the request for the rest of " + transfer.url +
                          " from byte " + std::to_string(transfer.resumeOffset) +
                          " with the range \"" + active.contentRange +
                          "\", which is not the rest of a file of " + size + " bytes";
      return false;
    }
    append = true;
    transfer.resumed = true;
  }
  // Kept bytes the server does not continue are of no use: their record goes before they do.
  if (transfer.keepAcrossStarts && !append) {
    transfer.files->Remove(KeptPartialRecordPath(transfer.destination));
  }
  if (!OpenWriter(active, append)) return false;
  // A partial that a repeat of this start continues has no record yet if it broke early.
  std::error_code error;
  bool recorded = append && std::filesystem::exists(std::filesystem::symlink_status(
                                KeptPartialRecordPath(transfer.destination), error));
  active.recordDue = transfer.keepAcrossStarts && (code == 200 || append) && !recorded;
  return true;
}

std::string TooLarge(const WebTransfer& transfer, std::uint64_t limit) {
  return "the body of " + transfer.url + " is larger than the " + std::to_string(limit) +
         " bytes expected; it was cut off there";
}

std::size_t Active::OnBody(const char* data, std::size_t bytes) {
  lastActivity = std::chrono::steady_clock::now();
  // The bound is one allowance over every transfer under it, asked for each piece as it arrives,
  // so that it holds over many small files as well as over one large one.
  if (transfer->rateLimit && !transfer->rateLimit->Take(bytes)) {
    held = true;
    return kHoldBody;
  }
  if (!bodyStarted) {
    bodyStarted = true;
    if (!OpenBody(*this)) {
      writeFailed = true;
      return 0;
    }
  }
  WebTransfer& transfer = *this->transfer;
  // A body is cut off at its bound before it is stored, so an endless answer costs neither
  // memory nor disk beyond what the caller expected.
  std::uint64_t taken = transfer.destination.empty() ? transfer.body.size()
                        : discardBody                ? discardedBytes
                                                     : writer->size();
  auto limit = transfer.BodyLimit();
  if (limit && taken + bytes > *limit) {
    bodyCut = true;
    return 0;
  }
  if (transfer.destination.empty()) {
    transfer.body.insert(transfer.body.end(), data, data + bytes);
  } else if (discardBody) {
    discardedBytes += bytes;
  } else {
    try {
      writer->Append({reinterpret_cast<const std::uint8_t*>(data), bytes});
    } catch (const FileWriteError& failure) {
      writeFailed = true;
      writeError = failure.what();
      return 0;
    }
    // A body that is whole with this piece lands now and needs no record.
    bool whole = limit && writer->size() >= *limit;
    if (recordDue && writer->size() >= kKeptPartialRecordBytes && !whole) {
      recordDue = false;
      RecordKeptPartial(*this);
    }
  }
  transfer.received.fetch_add(bytes, std::memory_order_relaxed);
  return bytes;
}

std::uint64_t FileSize(const std::filesystem::path& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Checks a finished file against what the caller expects: answers the writer to commit, or
// nothing when the transfer failed (with a clear error; the writer's end removes the temporary
// file).
std::unique_ptr<SafeFileWriter> Checked(WebTransfer& transfer,
                                        std::unique_ptr<SafeFileWriter> writer) {
  // The finished file either lands now or goes: no later start may continue it.
  if (transfer.keepAcrossStarts) {
    transfer.files->Remove(KeptPartialRecordPath(transfer.destination));
  }
  std::string mismatch = transfer.expected.Mismatch(transfer.destination.filename().string(),
                                                    writer->size(), writer->digest());
  if (!mismatch.empty()) {
    transfer.result = WebRequestResult::DataProcessingError;
    transfer.error = mismatch;
    return nullptr;
  }
  if (transfer.bodyCheck) {
    try {
      transfer.bodyCheck(transfer.partPath);
    } catch (const std::exception& failure) {
      transfer.result = WebRequestResult::DataProcessingError;
      transfer.error = "the body of " + transfer.url + " failed its check: " + failure.what();
      return nullptr;
    }
  }
  return writer;
}

// Syncs a checked file and renames it into place (its directory sync deferred); the error text
// when that fails, and then the temporary file is gone.
std::string Commit(SafeFileWriter& writer) {
  try {
    writer.Commit(DirectorySync::Deferred);
    return {};
  } catch (const FileWriteError& failure) {
    return failure.what();
  }
}

// The threads that land chain files off their lanes; never deleted, like the lanes.
ThreadPool& LandingThreads() {
  static auto* pool = new ThreadPool(kLandingThreads);
  return *pool;
}

// False for a local path that exists and is not a regular file; a missing one is left to the
// reader, which reports it as missing.
bool IsReadableAsFile(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
}

struct LocalCopy {
  std::shared_ptr<WebTransfer> transfer;
  std::unique_ptr<FileCopy> copy;
};

// "scheme://host:port" of a URL, as far as it names one; what counts as one host.
std::string HostOf(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  auto end = url.find_first_of("/?#", scheme + 3);
  std::string host = url.substr(0, end);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host;
}

}  // namespace

// The requests in flight per host over every lane, and which hosts answered over a multiplexing
// connection; any lane's thread.
class LaneTransport::HostLoads {
 public:
  void Begin(const std::string& host) {
    std::lock_guard lock(mutex_);
    ++hosts_[host].inFlight;
  }
  void End(const std::string& host, bool multiplexed) {
    std::lock_guard lock(mutex_);
    auto& load = hosts_[host];
    if (load.inFlight > 0) --load.inFlight;
    if (multiplexed) load.multiplexed = true;
  }
  // How many requests may be in flight to `host` under `transfer`'s settings.
  std::size_t Bound(const std::string& host, const WebTransfer& transfer) {
    std::lock_guard lock(mutex_);
    std::size_t bound =
        hosts_[host].multiplexed ? transfer.streamsPerHost : transfer.connectionsPerHost;
    return std::max<std::size_t>(bound, 1);
  }
  // Whether one more request may go to `host` ahead of the ones in flight.
  bool HasRoom(const std::string& host, const WebTransfer& transfer) {
    std::size_t bound = Bound(host, transfer);
    std::lock_guard lock(mutex_);
    return hosts_[host].inFlight < bound;
  }

 private:
  struct Load {
    std::size_t inFlight = 0;
    bool multiplexed = false;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Load> hosts_;
};

class LaneTransport::Lane {
 public:
  Lane(HostLoads& hosts, std::unique_ptr<NetworkDriver> network)
      : hosts_(hosts), network_(std::move(network)) {
    thread_ = std::thread([this] { Loop(); });
  }

  void Start(const std::shared_ptr<WebTransfer>& transfer) {
    {
      std::lock_guard lock(mutex_);
      starts_.push_back(transfer);
    }
    network_->Wake();
  }

  void Abort(const std::shared_ptr<WebTransfer>& transfer) {
    {
      std::lock_guard lock(mutex_);
      aborts_.push_back(transfer);
    }
    network_->Wake();
  }

  // Frees the transfer on this lane's next turn, which needs no wake-up; after Stop, at once.
  void Release(std::shared_ptr<WebTransfer> transfer) {
    std::lock_guard lock(mutex_);
    if (!stopping_) released_.push_back(std::move(transfer));
  }

  // Runs at process exit: ends the thread and fails what is still running.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    network_->Wake();
    thread_.join();
    ended_ = true;
    network_->Close();
    while (!active_.empty()) Finish(*active_.begin()->second, kStopped, true);
    while (!copies_.empty()) FinishCopy(copies_.begin(), true);
  }

 private:
  // A chain step started on this lane and not yet published, in the chain's order: still running,
  // landing its file, or ready and waiting for an earlier step.
  enum class StepState { Running, Landing, Ready };
  struct Unpublished {
    std::shared_ptr<WebTransfer> transfer;
    StepState state = StepState::Running;
  };
  // What the lane keeps of a chain while it has steps unpublished or landing.
  struct ChainSteps {
    std::deque<Unpublished> unpublished;
    std::size_t landing = 0;
    // The step started after the last one, held while the chain has its most landings in flight.
    std::shared_ptr<WebTransfer> held;
    // Landings of dropped steps still under way, and the repeat that waits for them, so that no
    // file the chain fetches again is renamed over by its dropped landing afterwards.
    std::size_t droppedLandings = 0;
    std::shared_ptr<WebTransfer> afterDropped;
    // The chain's running step that could not go ahead for want of room at its host.
    std::shared_ptr<WebTransfer> frontier;
    // Once the chain went ahead: how many of its steps may be started and unpublished at once.
    std::size_t aheadBound = 0;
  };

  static bool Full(const ChainSteps& chain) {
    return chain.landing >= kLandingsPerChain ||
           (chain.aheadBound > 0 && chain.unpublished.size() >= chain.aheadBound);
  }
  // A landing thread's answer: an empty error when the file and its name are durable.
  struct Landed {
    std::shared_ptr<WebTransfer> transfer;
    std::string error;
  };
  // The files that arrived in one turn of the lane, landed together.
  struct BatchFile {
    std::shared_ptr<WebTransfer> transfer;
    std::unique_ptr<SafeFileWriter> writer;
    std::string error;
  };
  struct LandingBatch {
    std::vector<BatchFile> files;
    std::atomic<std::size_t> syncing{0};
  };

  void Loop() {
    while (true) {
      std::deque<std::shared_ptr<WebTransfer>> starts;
      std::deque<std::shared_ptr<WebTransfer>> aborts;
      std::vector<Landed> landed;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        starts.swap(starts_);
        aborts.swap(aborts_);
        landed.swap(landed_);
        released_.swap(releasing_);
        if (batchEnded_) landingBatch_ = false;
        batchEnded_ = false;
      }
      releasing_.clear();
      for (auto& done : landed) OnLanded(std::move(done));
      for (const auto& transfer : starts) Add(transfer);
      AddFollowUps();
      for (const auto& transfer : aborts) {
        auto found = active_.find(transfer.get());
        if (found != active_.end()) Finish(*found->second, kStopped, true);
        for (auto copy = copies_.begin(); copy != copies_.end(); ++copy) {
          if (copy->transfer == transfer) {
            FinishCopy(copy, true);
            break;
          }
        }
      }
      GoAheadWhereRoom();
      AddFollowUps();
      ResumeHeld();
      network_->Perform([this](NetworkReceiver& ended, NetworkOutcome outcome) {
        Finish(static_cast<Active&>(ended), std::move(outcome), false);
      });
      EndSilentTransfers();
      StepCopies();
      LandBatch();
      // A chain's next step starts on the next turn, without waiting for the network.
      if (followUps_.empty()) {
        auto wait = std::chrono::milliseconds(copies_.empty() ? 1000 : 0);
        network_->Wait(std::min(wait, UntilHeldDue()));
      }
    }
  }

  // Adds the chain steps this lane started itself, and those that they start at once in turn.
  void AddFollowUps() {
    while (!followUps_.empty()) {
      auto transfer = std::move(followUps_.front());
      followUps_.pop_front();
      Add(transfer);
    }
  }

  void Add(const std::shared_ptr<WebTransfer>& transfer) {
    if (transfer->dropped) return;
    // A chain's steps are added in its order, so they wait for publishing in that order.
    if (transfer->policy) chains_[transfer->policy.get()].unpublished.push_back({transfer});
    if (transfer->policy) {
      // A step held back while its chain landed files may have been stopped meanwhile; the
      // lane saw that abort before the step ran.
      std::lock_guard lock(transfer->linkMutex);
      if (transfer->stop != WebTransfer::Stop::No) {
        transfer->result = WebRequestResult::Aborted;
        transfer->error = "the transfer was aborted";
      }
    }
    if (transfer->result == WebRequestResult::Aborted) {
      // A partial kept across starts stays for a later one; any other has nobody left.
      if (transfer->resumeOffset > 0 && !transfer->keepAcrossStarts) {
        transfer->files->Remove(transfer->partPath);
      }
      Settle(transfer, nullptr);
      return;
    }
    auto local = LocalPathOfFileUrl(transfer->url);
    if (!local.empty() && transfer->sourceMissing) {
      // What opening the missing file would have said, without asking the disk.
      transfer->result = WebRequestResult::ConnectionError;
      transfer->error = "cannot open " + local.string() + ": " +
                        std::make_error_code(std::errc::no_such_file_or_directory).message();
      Settle(transfer, nullptr);
      return;
    }
    if (!local.empty() && !transfer->destination.empty() && transfer->resumeOffset == 0) {
      // The copy's reader refuses what is not a regular file itself, from the file it opened.
      copies_.push_back(
          {transfer, std::make_unique<FileCopy>(local, transfer->destination, transfer->partPath,
                                                transfer->files, transfer->expected.kinds(),
                                                transfer->BodyLimit())});
      return;
    }
    if (!local.empty() && !IsReadableAsFile(local)) {
      // Opening a FIFO blocks until a writer comes, and a device may never end: either would
      // stall this lane for good, so only regular files are read.
      transfer->result = WebRequestResult::ConnectionError;
      transfer->error = "cannot read " + local.string() + ": it is not a regular file";
      Settle(transfer, nullptr);
      return;
    }
    auto active = std::make_unique<Active>();
    active->transfer = transfer;
    active->lastActivity = std::chrono::steady_clock::now();
    SetHostBounds(*transfer);
    active->host = HostOf(transfer->url);
    hosts_.Begin(active->host);
    active->request = network_->Add(*transfer, *active);
    Active& added = *active;
    active_.emplace(transfer.get(), std::move(active));
    GoAhead(added);
  }

  // The driver's per-host bounds follow the latest transfer's settings.
  void SetHostBounds(const WebTransfer& transfer) {
    if (transfer.connectionsPerHost == connectionsPerHost_ &&
        transfer.streamsPerHost == streamsPerHost_) {
      return;
    }
    connectionsPerHost_ = transfer.connectionsPerHost;
    streamsPerHost_ = transfer.streamsPerHost;
    network_->SetHostBounds(connectionsPerHost_, std::max<std::size_t>(streamsPerHost_, 1));
  }

  // Starts the step a relapse chain takes after its running network step, as if that one will
  // succeed, while the host has room and the chain's landings leave room; otherwise the step
  // waits as the chain's frontier until a request to the host ends.
  void GoAhead(Active& active) {
    const std::shared_ptr<WebTransfer>& transfer = active.transfer;
    if (!transfer->relapse || ended_ || transfer->ahead || transfer->dropped) return;
    ChainSteps& chain = chains_[transfer->policy.get()];
    // Results waiting for an earlier step count too: a step that fails at last takes back every
    // one after it, so no more of them are fetched than the host takes at once.
    chain.aheadBound = hosts_.Bound(active.host, *transfer);
    bool waits =
        chain.held || chain.afterDropped || Full(chain) || !hosts_.HasRoom(active.host, *transfer);
    if (waits) {
      chain.frontier = transfer;
      return;
    }
    if (chain.frontier == transfer) chain.frontier.reset();
    auto next = AheadOf(*transfer);
    if (!next) return;
    transfer->ahead = true;
    followUps_.push_back(std::move(next));
  }

  void GoAheadWhereRoom() {
    std::vector<Active*> waiting;
    for (auto& [key, chain] : chains_) {
      if (chain.held && !Full(chain)) {
        followUps_.push_back(std::move(chain.held));
        chain.held.reset();
      }
      if (!chain.frontier) continue;
      auto found = active_.find(chain.frontier.get());
      if (found == active_.end()) {
        chain.frontier.reset();
      } else {
        waiting.push_back(found->second.get());
      }
    }
    for (Active* active : waiting) GoAhead(*active);
  }

  // Goes on with each transfer that held a piece for its receive bound once the bound allows it
  // again; the held piece comes again from inside Resume, and may be held again.
  void ResumeHeld() {
    for (auto& [transfer, active] : active_) {
      if (!active->held || transfer->rateLimit->Wait().count() > 0) continue;
      active->held = false;
      active->lastActivity = std::chrono::steady_clock::now();
      network_->Resume(*active->request);
    }
  }
  // How long the lane may wait before a held transfer may go on (at least a millisecond).
  std::chrono::milliseconds UntilHeldDue() {
    auto soonest = std::chrono::milliseconds::max();
    for (auto& [transfer, active] : active_) {
      if (!active->held) continue;
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(transfer->rateLimit->Wait());
      soonest = std::min(soonest, std::max(wait, std::chrono::milliseconds(1)));
    }
    return soonest;
  }

  // Fails every network transfer that has heard nothing for its idle bound.
  void EndSilentTransfers() {
    auto now = std::chrono::steady_clock::now();
    std::vector<WebTransfer*> silent;
    for (const auto& [transfer, active] : active_) {
      long bound = transfer->idleTimeoutSeconds;
      // A transfer holding a piece for the receive bound waits on this lane, not on its server.
      if (active->held) continue;
      if (bound > 0 && now - active->lastActivity > std::chrono::seconds(bound)) {
        silent.push_back(transfer);
      }
    }
    // A failure may take back later steps, which then are no longer running.
    for (WebTransfer* transfer : silent) {
      auto found = active_.find(transfer);
      if (found == active_.end()) continue;
      found->second->timedOut = true;
      Finish(*found->second, kStopped, false);
    }
  }

  // Ends a network transfer: `outcome` is what the network says of it unless the lane stopped it
  // (`aborted`, or silent for its idle bound).
  void Finish(Active& active, const NetworkOutcome& outcome, bool aborted) {
    std::shared_ptr<WebTransfer> transfer = active.transfer;
    NetworkAnswer answer = network_->End(std::move(active.request));
    transfer->responseCode = answer.responseCode;
    bool resumedAnswer = transfer->responseCode == 206;
    hosts_.End(active.host, answer.multiplexed);
    if (transfer->policy) {
      auto chain = chains_.find(transfer->policy.get());
      if (chain != chains_.end() && chain->second.frontier == transfer) {
        chain->second.frontier.reset();
      }
    }

    if (transfer->dropped) {
      // Nobody sees this step: its temporary file goes with it.
      active.writer.reset();
      transfer->files->Remove(transfer->partPath);
    } else if (aborted) {
      transfer->result = WebRequestResult::Aborted;
      transfer->error = "the transfer was aborted";
    } else if (active.bodyCut || outcome.tooLarge) {
      // An error answer stays one, however long its body.
      bool refused = transfer->responseCode >= 400;
      transfer->result =
          refused ? WebRequestResult::ProtocolError : WebRequestResult::DataProcessingError;
      transfer->error = refused ? "HTTP status " + std::to_string(transfer->responseCode)
                                : TooLarge(*transfer, transfer->BodyLimit().value_or(0));
    } else if (active.writeFailed) {
      transfer->result = WebRequestResult::DataProcessingError;
      transfer->error = active.writeError;
    } else if (active.timedOut) {
      transfer->result = WebRequestResult::ConnectionError;
      transfer->error = "no data from " + transfer->url + " for " +
                        std::to_string(transfer->idleTimeoutSeconds) + " s";
    } else if (!outcome.completed) {
      transfer->result = WebRequestResult::ConnectionError;
      transfer->error = outcome.error;
    } else if (transfer->responseCode >= 400) {
      transfer->result = WebRequestResult::ProtocolError;
      transfer->error = "HTTP status " + std::to_string(transfer->responseCode);
    } else {
      transfer->result = WebRequestResult::Success;
    }
    transfer->entityTag = active.etag;
    transfer->lastModified = active.lastModified;

    std::unique_ptr<SafeFileWriter> landing;
    if (!transfer->destination.empty() && !transfer->dropped) {
      if (transfer->result == WebRequestResult::Success) landing = Land(active);
      if (transfer->result != WebRequestResult::Success) KeepOrRemovePartial(active, resumedAnswer);
    }

    active_.erase(transfer.get());
    if (!transfer->dropped) Settle(transfer, std::move(landing));
  }

  // Makes a finished step's file durable (`landing`, checked; nothing for a step that landed
  // nothing), links the chain's next step, if any, before the main thread may see the outcome,
  // and starts it on this lane at once, so that a chain loses no frame between its steps. A chain
  // with a relapse lands its files off the lane and moves on at once; any other commits here. A
  // result is published only once what it reports survives a power loss, so what the caller
  // reports or writes on the strength of it is never ahead of the disk.
  void Settle(const std::shared_ptr<WebTransfer>& transfer,
              std::unique_ptr<SafeFileWriter> landing) {
    bool offLane = landing && transfer->relapse && !ended_;
    if (landing && !offLane) {
      std::string error = Commit(*landing);
      if (!error.empty()) {
        transfer->result = WebRequestResult::DataProcessingError;
        transfer->error = std::move(error);
      }
    }
    // A step that went ahead has its successor running already.
    auto next = ended_ || transfer->ahead ? nullptr : FollowUpOf(*transfer);
    if (!transfer->policy) {
      if (!transfer->destination.empty()) SyncNamesFor(*transfer);
      transfer->done.store(true, std::memory_order_release);
      return;
    }
    const WebChainPolicy* key = transfer->policy.get();
    ChainSteps& chain = chains_[key];
    auto entry = std::find_if(chain.unpublished.begin(), chain.unpublished.end(),
                              [&](const Unpublished& step) { return step.transfer == transfer; });
    if (entry == chain.unpublished.end()) {
      entry = chain.unpublished.insert(chain.unpublished.end(), {transfer});
    }
    entry->state = offLane ? StepState::Landing : StepState::Ready;
    if (chain.frontier == transfer) chain.frontier.reset();
    if (offLane) {
      ++chain.landing;
      LandOffLane(transfer, std::move(landing));
    }
    if (transfer->ahead && transfer->result != WebRequestResult::Success && !ended_) {
      Relapse(chain, transfer);
    }
    if (next) {
      if (Full(chain)) {
        chain.held = std::move(next);
      } else {
        followUps_.push_back(std::move(next));
      }
    }
    PublishInOrder(key);
  }

  // Adds the file to the lane's next landing batch.
  void LandOffLane(const std::shared_ptr<WebTransfer>& transfer,
                   std::unique_ptr<SafeFileWriter> landing) {
    toLand_.push_back({transfer, std::move(landing), {}});
  }

  // Lands the files checked since the lane's last batch off the lane: one landing thread starts
  // the write-out of every file and hands each file's sync to a landing thread of its own; the
  // last sync to end renames the synced files in order, syncs their directories once and hands
  // every outcome back to this lane. A file whose sync or rename failed comes back with its error,
  // and only that file is fetched again. One batch per lane is under way at a time: the files
  // that arrive meanwhile wait for the next, so the slower the disk's syncs, the more files share
  // each of them and each directory sync, instead of the journal committing for a few files at a
  // time while new files wait to be created behind it.
  void LandBatch() {
    if (toLand_.empty() || landingBatch_) return;
    landingBatch_ = true;
    auto batch = std::make_shared<LandingBatch>();
    batch->files = std::move(toLand_);
    toLand_.clear();
    batch->syncing.store(batch->files.size(), std::memory_order_relaxed);
    LandingThreads().Queue([this, batch] {
      for (auto& file : batch->files) file.writer->StartWriteOut();
      for (auto& file : batch->files) {
        LandingThreads().Queue([this, batch, &file] {
          try {
            file.writer->Sync();
          } catch (const FileWriteError& failure) {
            file.error = failure.what();
          }
          if (batch->syncing.fetch_sub(1, std::memory_order_acq_rel) == 1) EndBatch(*batch);
        });
      }
    });
  }

  // Makes the names renamed so far durable before `transfer` is published; a successful
  // transfer fails when they may still be lost.
  static void SyncNamesFor(WebTransfer& transfer) {
    try {
      SyncRenamedDirectories();
    } catch (const FileWriteError& failure) {
      if (transfer.result != WebRequestResult::Success) return;
      transfer.result = WebRequestResult::DataProcessingError;
      transfer.error = failure.what();
    }
  }

  void EndBatch(LandingBatch& batch) {
    bool renamed = false;
    for (auto& file : batch.files) {
      if (!file.error.empty()) continue;
      try {
        file.writer->Rename(DirectorySync::Deferred);
        renamed = true;
      } catch (const FileWriteError& failure) {
        file.error = failure.what();
      }
    }
    if (renamed) {
      try {
        SyncRenamedDirectories();
      } catch (const FileWriteError& failure) {
        // Every file renamed here may still lose its name, so each is fetched again.
        for (auto& file : batch.files) {
          if (file.error.empty()) file.error = failure.what();
        }
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      for (auto& file : batch.files) landed_.push_back({file.transfer, std::move(file.error)});
      batchEnded_ = true;
    }
    network_->Wake();
  }

  void OnLanded(Landed landed) {
    const std::shared_ptr<WebTransfer>& transfer = landed.transfer;
    const WebChainPolicy* key = transfer->policy.get();
    ChainSteps& chain = chains_[key];
    --chain.landing;
    if (transfer->dropped && --chain.droppedLandings == 0 && chain.afterDropped) {
      followUps_.push_back(std::move(chain.afterDropped));
      chain.afterDropped.reset();
    }
    if (!transfer->dropped) {
      if (!landed.error.empty()) {
        transfer->result = WebRequestResult::DataProcessingError;
        transfer->error = std::move(landed.error);
        Relapse(chain, transfer);
      }
      for (auto& step : chain.unpublished) {
        if (step.transfer == transfer) step.state = StepState::Ready;
      }
    }
    if (chain.held && !Full(chain)) {
      followUps_.push_back(std::move(chain.held));
      chain.held.reset();
    }
    PublishInOrder(key);
  }

  // A step the chain had moved on from failed to land: the chain decides again, and a repeat of
  // its file replaces the steps started after it, which nobody has seen.
  void Relapse(ChainSteps& chain, const std::shared_ptr<WebTransfer>& failed) {
    if (ended_) return;
    std::shared_ptr<WebTransfer> dropped;
    auto repeat = RelapseOf(*failed, dropped);
    if (!repeat) return;
    for (auto step = dropped; step != nullptr;) {
      step->dropped = true;
      std::shared_ptr<WebTransfer> following;
      {
        std::lock_guard lock(step->linkMutex);
        following = step->successor;
      }
      step = std::move(following);
    }
    // Unpublished steps after the failed one: those still landing end on their landing thread,
    // the others leave at most a kept partial file.
    auto after = std::find_if(chain.unpublished.begin(), chain.unpublished.end(),
                              [&](const Unpublished& step) { return step.transfer == failed; });
    if (after != chain.unpublished.end()) ++after;
    for (auto step = after; step != chain.unpublished.end(); ++step) {
      // Running steps end below, each removing its own temporary file.
      if (step->state == StepState::Landing) {
        ++chain.droppedLandings;
      } else if (step->state == StepState::Ready) {
        step->transfer->files->Remove(step->transfer->partPath);
      }
    }
    chain.unpublished.erase(after, chain.unpublished.end());
    if (chain.afterDropped && chain.afterDropped->dropped) chain.afterDropped.reset();
    if (chain.held && chain.held->dropped) {
      chain.held->files->Remove(chain.held->partPath);
      chain.held.reset();
    }
    std::erase_if(followUps_, [](const std::shared_ptr<WebTransfer>& step) {
      if (step->dropped) step->files->Remove(step->partPath);
      return step->dropped;
    });
    std::vector<Active*> running;
    for (const auto& [transfer, active] : active_) {
      if (transfer->dropped) running.push_back(active.get());
    }
    for (Active* active : running) Finish(*active, kStopped, true);
    std::erase_if(copies_, [](const LocalCopy& copy) { return copy.transfer->dropped; });
    if (chain.droppedLandings > 0) {
      chain.afterDropped = std::move(repeat);
    } else {
      followUps_.push_back(std::move(repeat));
    }
  }

  // Publishes the chain's results that are ready, in the chain's order. The one that ends the
  // chain comes after the directory syncs of every rename before it; a chain that lands off the
  // lane has had each file's name synced on its landing thread already.
  void PublishInOrder(const WebChainPolicy* key) {
    auto found = chains_.find(key);
    if (found == chains_.end()) return;
    ChainSteps& chain = found->second;
    while (!chain.unpublished.empty() && chain.unpublished.front().state == StepState::Ready) {
      std::shared_ptr<WebTransfer> transfer = std::move(chain.unpublished.front().transfer);
      chain.unpublished.pop_front();
      bool ends = false;
      {
        std::lock_guard lock(transfer->linkMutex);
        ends = transfer->successor == nullptr;
      }
      if (ends && !transfer->destination.empty() && !transfer->relapse) SyncNamesFor(*transfer);
      transfer->done.store(true, std::memory_order_release);
    }
    if (chain.unpublished.empty() && chain.landing == 0 && !chain.held && !chain.afterDropped &&
        !chain.frontier) {
      chains_.erase(found);
    }
  }

  void StepCopies() {
    std::vector<WebTransfer*> ended;
    for (auto& copy : copies_) {
      std::uint64_t bytes = copy.copy->Step(kCopyPieceBytes);
      copy.transfer->received.fetch_add(bytes, std::memory_order_relaxed);
      if (!copy.copy->ok() || copy.copy->finished()) ended.push_back(copy.transfer.get());
    }
    // A failed copy may take back later steps of its chain, copies among them.
    for (WebTransfer* transfer : ended) {
      auto copy = std::find_if(copies_.begin(), copies_.end(), [&](const LocalCopy& each) {
        return each.transfer.get() == transfer;
      });
      if (copy != copies_.end()) FinishCopy(copy, false);
    }
  }

  std::deque<LocalCopy>::iterator FinishCopy(std::deque<LocalCopy>::iterator copy, bool aborted) {
    std::shared_ptr<WebTransfer> transfer = copy->transfer;
    bool sourceFailed = copy->copy->sourceFailed();
    bool written = copy->copy->ok();
    std::unique_ptr<SafeFileWriter> landing;
    if (aborted) {
      transfer->result = WebRequestResult::Aborted;
      transfer->error = "the transfer was aborted";
    } else if (!written) {
      // A missing or unreadable package file is no answer, as a file:// fetch reports it.
      transfer->result =
          sourceFailed ? WebRequestResult::ConnectionError : WebRequestResult::DataProcessingError;
      transfer->error = copy->copy->error();
    } else {
      transfer->result = WebRequestResult::Success;
      landing = Checked(*transfer, copy->copy->TakeWriter());
    }
    auto next = copies_.erase(copy);
    Settle(transfer, std::move(landing));
    return next;
  }

  // The finished temporary file to commit into place, checked; an empty body lands as an empty
  // file, and a 304 (the destination is still current) leaves the destination as it is.
  static std::unique_ptr<SafeFileWriter> Land(Active& active) {
    WebTransfer& transfer = *active.transfer;
    if (transfer.responseCode == 304) {
      active.writer.reset();
      transfer.files->Remove(transfer.partPath);
      return nullptr;
    }
    if (!active.writer && !OpenWriter(active, false)) {
      transfer.result = WebRequestResult::DataProcessingError;
      transfer.error = active.writeError;
      return nullptr;
    }
    return Checked(transfer, std::move(active.writer));
  }

  // Keeps the partial file of a transfer that broke (or, for one kept across starts, was aborted)
  // after receiving bytes from a server that can continue them; removes it otherwise.
  static void KeepOrRemovePartial(Active& active, bool resumedAnswer) {
    WebTransfer& transfer = *active.transfer;
    std::string validator = RangeValidator(active);
    if (validator.empty() && resumedAnswer) validator = transfer.resumeValidator;
    bool rangesOk = active.acceptRanges || resumedAnswer;
    std::uint64_t size = active.writer ? active.writer->size() : FileSize(transfer.partPath);
    bool broken = transfer.result == WebRequestResult::ConnectionError;
    bool interrupted = transfer.keepAcrossStarts && transfer.result == WebRequestResult::Aborted;
    bool wanted = transfer.keepPartial || transfer.keepAcrossStarts;
    bool keep = wanted && (broken || interrupted) && !active.discardBody && rangesOk &&
                !validator.empty() && size > 0;
    if (keep && active.writer) {
      try {
        active.writer->Keep();
      } catch (const FileWriteError&) {
        keep = false;
      }
      active.writer.reset();
    }
    if (keep) {
      transfer.partialKept = true;
      transfer.partialBytes = FileSize(transfer.partPath);
      transfer.validator = validator;
      // Bytes short of the record's size get their record as the transfer ends, so that what a
      // pause or a break kept is continued by the next transfer of the file in any start.
      if (active.recordDue) {
        active.recordDue = false;
        RecordKeptPartial(active);
      }
    } else {
      active.writer.reset();
      transfer.files->Remove(transfer.partPath);
      if (transfer.keepAcrossStarts) {
        transfer.files->Remove(KeptPartialRecordPath(transfer.destination));
      }
    }
  }

  // What Finish is told of a transfer that the lane itself ends.
  static inline const NetworkOutcome kStopped{false, false, "the transfer was aborted"};

  HostLoads& hosts_;
  std::unique_ptr<NetworkDriver> network_;
  std::size_t connectionsPerHost_ = 0;
  std::size_t streamsPerHost_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  // Set by Stop once the thread has ended: what fails then starts nothing more.
  bool ended_ = false;
  std::deque<std::shared_ptr<WebTransfer>> starts_;
  std::deque<std::shared_ptr<WebTransfer>> aborts_;
  std::vector<Landed> landed_;
  // Files checked since the last batch, for the next one. Transfer thread only.
  std::vector<BatchFile> toLand_;
  // A batch of this lane is landing (transfer thread only); it has ended (under mutex_).
  bool landingBatch_ = false;
  bool batchEnded_ = false;
  std::vector<std::shared_ptr<WebTransfer>> released_;
  // Touched by the transfer thread only (and by Stop after it has ended).
  std::vector<std::shared_ptr<WebTransfer>> releasing_;
  std::deque<std::shared_ptr<WebTransfer>> followUps_;
  std::unordered_map<WebTransfer*, std::unique_ptr<Active>> active_;
  std::deque<LocalCopy> copies_;
  std::unordered_map<const WebChainPolicy*, ChainSteps> chains_;
};

LaneTransport::LaneTransport(std::size_t lanes, const NetworkDriverFactory& makeDriver)
    : hosts_(std::make_unique<HostLoads>()) {
  for (std::size_t i = 0; i < std::max<std::size_t>(lanes, 1); ++i) {
    lanes_.push_back(std::make_unique<Lane>(*hosts_, makeDriver()));
  }
}

LaneTransport::~LaneTransport() = default;

void LaneTransport::Start(const std::shared_ptr<WebTransfer>& transfer) {
  transfer->lane = next_lane_.fetch_add(1) % lanes_.size();
  lanes_[transfer->lane]->Start(transfer);
}

void LaneTransport::Abort(const std::shared_ptr<WebTransfer>& transfer) {
  lanes_[transfer->lane]->Abort(transfer);
}

void LaneTransport::Release(std::shared_ptr<WebTransfer> transfer) {
  auto& lane = *lanes_[transfer->lane];
  lane.Release(std::move(transfer));
}

void LaneTransport::Stop() {
  for (auto& lane : lanes_) lane->Stop();
}

}  // namespace engine
