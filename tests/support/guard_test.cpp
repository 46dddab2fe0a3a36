// The outermost guard of the programs: an exception that escapes, or one that reaches
// std::terminate from a thread, ends the process with a clear line and exit status 1.
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/guard.h"

namespace {

using vantrell::support::GuardedMain;

TEST(GuardedMain, ReturnsTheBodysStatus) {
  EXPECT_EQ(GuardedMain([] { return 0; }), 0);
  EXPECT_EQ(GuardedMain([] { return 3; }), 3);
}

TEST(GuardedMainDeathTest, EscapingExceptionsEndWithAMessageAndStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name;
    std::function<int()> body;
    std::string line;  // a regular expression for what reaches standard error
  };
  const std::vector<Case> cases = {
      {"OutOfMemory", []() -> int { throw std::bad_alloc(); }, "level=fatal msg=\"Error: out of memory\""},
      {"StandardException", []() -> int { throw std::runtime_error("the disk left"); },
       "level=fatal msg=\"Error: the disk left\""},
      {"AnythingElse", []() -> int { throw 42; },
       "level=fatal msg=\"Error: the program ended on an unexpected failure\""},
      {"ThrownInAThread",
       []() -> int {
         std::thread t([] { throw std::runtime_error("inside a thread"); });
         t.join();
         return 0;
       },
       "^Error: the program ended on an unexpected failure\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(GuardedMain(c.body), ::testing::ExitedWithCode(1), c.line);
  }
}

}  // namespace
