// The main thread's dispatcher: worker threads hand work to the main thread, which runs it
// during a frame (Player::Tick).
//
// Its state is shared with the senders it hands out, so a worker that is still waiting, or that
// sends only after the player is gone, meets a shut-down dispatcher and an error, never freed
// memory.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace engine {

// The player shut down before the main thread ran the work that was sent.
class PlayerShutDownError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MainThreadDispatcher {
 public:
  struct State;

  // A copyable handle for worker threads: Send as on the dispatcher, valid for as long as it is
  // held, whatever becomes of the player.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void Send(std::function<void()> work) const;

   private:
    std::shared_ptr<State> state_;
  };

  MainThreadDispatcher();
  ~MainThreadDispatcher();
  MainThreadDispatcher(const MainThreadDispatcher&) = delete;
  MainThreadDispatcher& operator=(const MainThreadDispatcher&) = delete;

  // Runs `work` on the main thread and blocks until it has run; an exception it throws passes to
  // the sender. Called on the main thread it runs at once. Throws PlayerShutDownError when
  // the player shuts down before the work ran.
  void Send(std::function<void()> work) { sender().Send(std::move(work)); }
  Sender sender() const { return Sender(state_); }

  // Main thread: runs what was queued before this call.
  void RunPending();
  // Main thread: fails every waiting sender and refuses new work.
  void Shutdown();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace engine
