// TransferChain: the attempts of the download manager's files, decided in this one place. A chain
// fetches files one after another: each file first from its first source (for a bundle, the
// package copy), then, after a failed attempt that no holder aborted, from its repeat source
// (the remote root) while the file's repeats last; a repeat continues what the attempt before it
// kept of the file. Chains that share a FileQueue take its files in turn.
//
// A chain runs as an engine request chain: the transfer back end asks Advance, on its own thread,
// what to start the moment a step finishes there, so no step waits for a frame. The main thread
// follows the steps through the requests (WebRequest::next) and learns from Adopt what each one
// is, in the order they were started.
//
// The back end moves on from a file once it has arrived and been checked, and makes it durable
// off the chain. When that fails later, Relapse decides as Advance would have for the failure:
// a repeat of that file takes back the steps started after it (their files are taken again, in
// the same order, once the file's turn ends), so the steps the main thread adopts are the same
// as if every file had been made durable before the chain moved on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/web_request.h"

namespace QuillmereMain::AceHotFix::internal {

// One file to fetch.
struct TransferFile {
  std::string firstUrl;
  std::string repeatUrl;
  std::string destination;
  // Attempts after the first (0 or less: none).
  std::int32_t repeats = 0;
  // What every attempt's file must be before it lands (a bundle's size and digest).
  engine::ContentExpectation expected;
  // The most body bytes an attempt takes (engine::WebRequest::LimitBody); 0: only the expected
  // size, if any, bounds it.
  std::uint64_t maxBytes = 0;
  // Network attempts keep what they fetched for a later start to continue
  // (engine::WebRequest::KeepPartialAcrossStarts).
  bool keepAcrossStarts = false;
  // The first source is a local file known not to be there: its attempt fails as a missing file
  // does, without asking the disk (engine::WebFollowUp::sourceMissing).
  bool firstMissing = false;
};

// Files that chains take in turn. The list is fixed at construction; Take and Describe are safe
// on any thread.
class FileQueue {
 public:
  // Describes the file at an index; called once for each file, by the thread of the chain that
  // takes it, so it may read only what does not change while the files are fetched.
  using Describer = std::function<TransferFile(std::size_t index)>;

  explicit FileQueue(std::vector<TransferFile> files);
  // `count` files, each described only when a chain takes it, so that a long list costs its
  // caller nothing per file up front.
  FileQueue(std::size_t count, Describer describe);
  // The index of a file no chain has taken yet, or nothing once all are taken.
  std::optional<std::size_t> Take();
  TransferFile Describe(std::size_t index) const { return describe_(index); }

 private:
  const std::size_t count_;
  const Describer describe_;
  std::atomic<std::size_t> next_{0};
};

class TransferChain : public std::enable_shared_from_this<TransferChain> {
 public:
  // What the back end started after the step before it.
  struct Step {
    std::size_t file = 0;
    // A repeat attempt of the same file (otherwise the first attempt of `file`).
    bool repeat = false;
    // The file's repeats still left after this step.
    std::int32_t repeatsLeft = 0;
  };

  // A chain that begins with `first`, a file the caller took from `queue` (described here).
  TransferChain(std::shared_ptr<FileQueue> queue, std::size_t first);

  // The request of the chain's first step, ready to send. Main thread.
  std::shared_ptr<engine::WebRequest> FirstRequest();
  // Sets what every attempt of the first file must be, for an expectation learnt only after the
  // chain was made (a catalogue's, from the envelope fetched ahead of it). `first` is the request
  // FirstRequest gave, not yet sent. Main thread.
  void ExpectFirst(engine::ContentExpectation expected, engine::WebRequest& first);
  // The step to start after one that ended with `finished`, or nothing when the chain ends.
  // Transfer thread.
  std::optional<engine::WebFollowUp> Advance(engine::WebRequestResult finished);
  // The step to start after step `step` (counted from 0), which Advance took as a success, ended
  // with `failed` after all; nothing when the steps started after it stand. Transfer thread.
  std::optional<engine::WebFollowUp> Relapse(std::uint64_t step, engine::WebRequestResult failed);
  // The step the back end started after the previous one adopted; called once for each request
  // that WebRequest::next hands on. Main thread.
  Step Adopt();

 private:
  // A step the back end started: its file, what it is, and the file's repeats left after it.
  struct Turn {
    std::size_t file = 0;
    std::shared_ptr<const TransferFile> described;
    std::int32_t repeatsLeft = 0;
    bool repeat = false;
  };

  static std::int32_t RepeatsOf(const TransferFile& file);
  // The step after the last one started, which ended with `finished`.
  std::optional<engine::WebFollowUp> StepAfter(engine::WebRequestResult finished);

  const std::shared_ptr<FileQueue> queue_;
  std::mutex mutex_;
  // The back end's side: the steps from the oldest one a relapse may still concern (step
  // `first_turn_`) to the one in flight.
  std::deque<Turn> turns_;
  std::uint64_t first_turn_ = 0;
  // Files taken back by a relapse, taken again before the queue's next one.
  std::deque<Turn> given_back_;
  // Started steps the main thread has not adopted yet: steps adopted_ + 1 onwards.
  std::deque<Step> started_;
  std::uint64_t adopted_ = 0;
};

}  // namespace QuillmereMain::AceHotFix::internal
