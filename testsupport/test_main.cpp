// The main of every test binary. Each test starts from the state a freshly loaded process holds:
// the class-wide state of the libraries (engine/process_state.h) and the environment variables
// the binary started with. So a binary passes run whole, in any order, from any directory, as
// well as one test per process under CTest.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/player.h"
#include "engine/process_state.h"

extern char** environ;

namespace {

class FreshProcessPerTest final : public ::testing::EmptyTestEventListener {
 public:
  FreshProcessPerTest() {
    for (char** entry = environ; *entry != nullptr; ++entry) environment_.emplace_back(*entry);
  }

  void OnTestStart(const ::testing::TestInfo& /*test*/) override {
    RestoreEnvironment();
    if (engine::Player::HasCurrent()) {
      ADD_FAILURE() << "a player made by an earlier test still lives";
      return;
    }
    engine::ResetProcessState();
  }

  void OnTestEnd(const ::testing::TestInfo& test) override {
    // The next test's start reports it too, but this names the test that kept it.
    if (engine::Player::HasCurrent()) {
      std::fprintf(stderr, "%s.%s left its player alive\n", test.test_suite_name(), test.name());
    }
  }

 private:
  // A test may set TZ or TMPDIR for itself; the next one must not inherit it.
  void RestoreEnvironment() const {
    ::clearenv();
    for (const std::string& entry : environment_) {
      auto equals = entry.find('=');
      if (equals == std::string::npos) continue;
      ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
  }

  std::vector<std::string> environment_;
};

}  // namespace

int main(int argc, char** argv) {
  // Earlier tests leave threads behind (the shared pool, a Java VM), so a death test's child is
  // a fresh run of this binary rather than a fork of it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProcessPerTest);
  return RUN_ALL_TESTS();
}
