// Stepped tasks: C++20 coroutines that the frame loop resumes on the main thread.
//
// A stepped task is a function returning engine::Task. Started with Component::StartCoroutine,
// it runs at once until its first co_await, then resumes in a later frame once what it awaits
// has completed:
//   co_await engine::NextFrame{};          // the next frame
//   co_await request;                      // anything with `bool IsDone() const`
//   engine::WaitUntil until([&] { return ready; });
//   co_await until;                        // a condition, polled once per frame
// An exception that leaves the task is written to the engine log as an exception entry and ends
// the task. Main thread only.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "engine/object.h"

namespace engine {

struct NextFrame {};

// A condition to await. It must be a named object: GCC 12 relocates a capturing lambda that is
// built inside the co_await expression itself bytewise, which corrupts what it captured (a
// string's inner pointer, for one), so awaiting a temporary does not compile.
struct WaitUntil {
  template <class Condition>
  explicit WaitUntil(Condition&& ready) : condition(std::forward<Condition>(ready)) {}
  std::function<bool()> condition;
};

template <class T>
concept Pollable = requires(const T& t) {
  { t.IsDone() } -> std::convertible_to<bool>;
};

class Task {
 public:
  struct promise_type {
    std::function<bool()> ready;  // what the task waits for; empty means "next frame"
    int suspended_frame = 0;
    std::exception_ptr error;

    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }

    struct Suspend {
      promise_type& promise;
      std::function<bool()> condition;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<>) noexcept;
      void await_resume() const noexcept {}
    };
    Suspend await_transform(NextFrame) { return Suspend{*this, {}}; }
    Suspend await_transform(const WaitUntil& wait) { return Suspend{*this, wait.condition}; }
    Suspend await_transform(WaitUntil&& wait) = delete;
    template <Pollable T>
    Suspend await_transform(T& pollable) {
      return Suspend{*this, [&pollable] { return static_cast<bool>(pollable.IsDone()); }};
    }
    template <class T>
    requires Pollable<T> Suspend await_transform(const std::shared_ptr<T>& pollable) {
      return Suspend{*this, [pollable] { return static_cast<bool>(pollable->IsDone()); }};
    }
    template <class T>
    requires Pollable<T> Suspend await_transform(const Handle<T>& pollable) {
      return Suspend{*this, [pollable] { return !pollable || pollable->IsDone(); }};
    }
  };

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task();

  std::coroutine_handle<promise_type> release() { return std::exchange(handle_, {}); }

 private:
  std::coroutine_handle<promise_type> handle_;
};

// A running stepped task, as StartCoroutine hands it out. Pollable, so one task can await another.
class Coroutine : public Object {
 public:
  explicit Coroutine(std::coroutine_handle<Task::promise_type> handle);
  ~Coroutine() override;
  bool IsDone() const { return !handle_ || handle_.done() || IsDestroyed(); }

  // Resumes the task when it is due in `frame`; returns false once it has finished.
  bool Step(int frame);
  // Runs the task until its first suspension.
  void RunFirstStep(int frame);

 private:
  void Resume(int frame);
  void OnMarkedDestroyed() override;
  std::coroutine_handle<Task::promise_type> handle_;
  bool running_ = false;
};

}  // namespace engine
