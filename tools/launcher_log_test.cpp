/*
 * Checks that LogLinePattern turns a log format with numbered placeholders into a matcher that
 * yields the placeholders' values for a line of that format, or nullopt for another line.
 */
#include "tools/launcher_log.h"

#include <gtest/gtest.h>

namespace {

using qm::tools::LogLinePattern;
using Values = std::vector<std::string>;

TEST(LogLinePattern, RecognisesLinesOfItsFormatAndGivesTheValues) {
  struct Case {
    const char* format;
    const char* message;
    std::optional<Values> values;
  };
  // Values come back in the order of the placeholder numbers, not of the text: "b after a" against
  // "{1} after {0}" gives a, then b. A format without placeholders yields an empty list on a
  // match, which differs from nullopt. The whole line must fit, so a trailing "!" or a missing ")"
  // is a mismatch.
  const std::vector<Case> cases = {
      {"copied {0}", "copied /d/last/a.ab", Values{"/d/last/a.ab"}},
      {"copied {0}", "copy /d/last/a.ab", std::nullopt},
      {"copied base set still incomplete", "copied base set still incomplete", Values{}},
      {"copied base set still incomplete", "copied base set still incomplete!", std::nullopt},
      {"hot-fix version {0}, base set source {1}", "hot-fix version 12, base set source 2",
       Values{"12", "2"}},
      {"download from {0}: {1}", "download from http://h/r/: abc", Values{"http://h/r/", "abc"}},
      {"{1} after {0}", "b after a", Values{"a", "b"}},
      {"version {0} ({1})", "version 3 (4", std::nullopt},
      {"{{literal}} {0}", "{literal} x", Values{"x"}},
  };
  for (const auto& [format, message, values] : cases) {
    SCOPED_TRACE(std::string(format) + " / " + message);
    EXPECT_EQ(LogLinePattern(format).Match(message), values);
  }
}

TEST(LogLinePattern, TellsApartFormatsThatShareABeginning) {
  LogLinePattern copied("copied {0}");
  LogLinePattern copied_to("copied {0} to {1}");
  EXPECT_EQ(copied_to.Match("copied a to b"), (Values{"a", "b"}));
  EXPECT_EQ(copied_to.Match("copied a"), std::nullopt);
  // The shorter format takes any line that begins with it; callers try the longer one first.
  EXPECT_EQ(copied.Match("copied a to b"), Values{"a to b"});
}

}  // namespace
