#include "engine/task.h"

#include <gtest/gtest.h>

#include "engine/log.h"
#include "engine/player.h"
#include "testsupport/log_capture.h"

namespace {

struct Host : engine::Component {};

engine::Task CountFrames(std::vector<int>* frames) {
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
  co_await *flag;
  *resumed_in = engine::Time::frameCount();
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
  EXPECT_EQ(frames, (std::vector<int>{0}));
  player.Tick();
  player.Tick();
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2}));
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
  EXPECT_EQ(resumed_in, 3);
}

TEST(SteppedTask, StopsWithItsHostAndLogsItsExceptions) {
  engine::Player player({});
  qmtest::LogCapture log;
  auto object = engine::GameObject::Create("host");
  auto host = object->AddComponent<Host>();
  auto failing = host->StartCoroutine(Throws());
  player.Tick();
  EXPECT_TRUE(failing->IsDone());
  EXPECT_EQ(log.messages(engine::LogType::Exception), (std::vector<std::string>{"task failed"}));

  std::vector<int> frames;
  auto counting = host->StartCoroutine(CountFrames(&frames));
  engine::Destroy(object);
  player.Tick();  // steps once more, then the host goes at the end of the frame
  player.Tick();
  EXPECT_TRUE(counting->IsDone());
  EXPECT_EQ(frames.size(), 2u);
}

}  // namespace
