/*
 * Drives stepped tasks with Player::Tick and checks in which frame they resume, what ends them and
 * what reaches the log. Each test builds its own Player, then a Host component to start tasks on.
 * The tasks report through pointers to the test's locals, so those locals must stay alive for as
 * long as a task can still resume.
 */
#include "engine/task.h"

#include <gtest/gtest.h>

#include "engine/log.h"
#include "engine/player.h"
#include "testsupport/log_capture.h"

namespace {

struct Host : engine::Component {};

engine::Task CountFrames(std::vector<int>* frames) {
  // Each push is followed by a suspension, so the task needs one more resume after its third push
  // to leave the loop and finish.
  for (int i = 0; i < 3; ++i) {
    frames->push_back(engine::Time::frameCount());
    co_await engine::NextFrame{};
  }
}

struct Flag {
  bool done = false;
  bool IsDone() const { return done; }
};

engine::Task WaitFor(Flag* flag, int* resumed_in) {
  // The flag is awaited by reference and its IsDone is polled, so setting done from outside is
  // enough to release the task.
  co_await *flag;
  *resumed_in = engine::Time::frameCount();
}

// A condition that owns captured state, and a task awaiting another task it started.
engine::Task WaitForText(std::shared_ptr<std::string> text, std::vector<std::string>* seen) {
  std::string wanted = "ready";
  engine::WaitUntil ready([text, wanted] { return *text == wanted; });
  co_await ready;
  seen->push_back(*text);
}

engine::Task Outer(engine::Handle<Host> host, std::shared_ptr<std::string> text,
                   std::vector<std::string>* seen) {
  // The inner task runs to its first co_await inside StartCoroutine, before Outer itself suspends.
  co_await host->StartCoroutine(WaitForText(text, seen));
  seen->push_back("outer");
}

engine::Task Throws() {
  co_await engine::NextFrame{};
  throw std::runtime_error("task failed");
}

TEST(SteppedTask, RunsToFirstSuspensionThenOncePerFrame) {
  engine::Player player({});
  auto host = engine::GameObject::Create("host")->AddComponent<Host>();
  std::vector<int> frames;
  auto running = host->StartCoroutine(CountFrames(&frames));
  // The 0 was pushed by StartCoroutine itself, before the first tick.
  EXPECT_EQ(frames, (std::vector<int>{0}));
  player.Tick();
  player.Tick();
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2}));
  // The task pushed 2 and suspended again; the tick to frame 3 resumes it, i becomes 3 and the
  // loop ends.
  EXPECT_FALSE(running->IsDone());
  player.Tick();
  EXPECT_TRUE(running->IsDone());
}

TEST(SteppedTask, ResumesInALaterFrameOnceTheAwaitedWorkIsDone) {
  engine::Player player({});
  auto host = engine::GameObject::Create("host")->AddComponent<Host>();
  Flag flag;
  int resumed_in = -1;
  host->StartCoroutine(WaitFor(&flag, &resumed_in));
  player.Tick();
  player.Tick();
  EXPECT_EQ(resumed_in, -1);
  flag.done = true;
  player.Tick();
  // The polls in frames 1 and 2 found the flag unset, so the first resume falls in frame 3.
  EXPECT_EQ(resumed_in, 3);
}

TEST(SteppedTask, StopsWithItsHostAndLogsItsExceptions) {
  engine::Player player({});
  qmtest::LogCapture log;
  auto object = engine::GameObject::Create("host");
  auto host = object->AddComponent<Host>();
  auto failing = host->StartCoroutine(Throws());
  player.Tick();
  // The task suspended in frame 0 and threw when this tick resumed it. The promise kept the
  // exception, and Resume logged it and freed the finished frame.
  EXPECT_TRUE(failing->IsDone());
  EXPECT_EQ(log.messages(engine::LogType::Exception), (std::vector<std::string>{"task failed"}));

  std::vector<int> frames;
  auto counting = host->StartCoroutine(CountFrames(&frames));
  engine::Destroy(object);
  player.Tick();  // steps once more, then the host goes at the end of the frame
  player.Tick();
  EXPECT_TRUE(counting->IsDone());
  // One entry comes from the start and one from the first tick; a third would mean the task had
  // outlived its host.
  EXPECT_EQ(frames.size(), 2u);
}

TEST(SteppedTask, WaitUntilKeepsItsCapturedStateAndATaskCanAwaitAnother) {
  engine::Player player({});
  auto host = engine::GameObject::Create("host")->AddComponent<Host>();
  auto text = std::make_shared<std::string>("not yet");
  std::vector<std::string> seen;
  auto outer = host->StartCoroutine(Outer(host, text, &seen));
  for (int i = 0; i < 3; ++i) player.Tick();
  EXPECT_TRUE(seen.empty());
  *text = "ready";
  // The inner task sees the new text and finishes, and only then can Outer's poll succeed. Several
  // ticks make the result independent of which of the two is stepped first.
  for (int i = 0; i < 3; ++i) player.Tick();
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "outer"}));
  EXPECT_TRUE(outer->IsDone());
}

}  // namespace
