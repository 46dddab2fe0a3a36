// The two loggers as another program sees them: the key=value layout through a pipe, the
// colour layout through a real pseudo-terminal, the plain layout through a pipe.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/log.h"
#include "tests/testutil/subprocess.h"
#include "tests/testutil/terminal.h"

namespace {

using vantrell::testutil::RunProcess;

// The writer exits with 2 on a wrong argument count or an unknown level, so the status checks
// below also catch a bad call.
const std::string kWriter = LOG_WRITER_PATH;

// Runs the log writer with its standard error on a pseudo-terminal: what it wrote there and its
// exit status.
std::pair<std::string, int> RunOnTerminal(const std::string& level, const std::string& msg) {
  auto r = vantrell::testutil::RunOnTerminal(kWriter, {level, msg}, 2);
  return {r.out, r.status};
}

struct TerminalCase {
  std::string level;
  std::string msg;
  std::string head;      // colour, level and reset
  std::string padded;    // the message as padded
  // 1 for fatal, since the logger itself ends the process; the other levels return and let the
  // writer's main give 0.
  int status;
};

// The message is padded to 44 characters: "hello" gets 39 spaces and an empty one 44, while the
// message of 60 is neither cut nor padded.
TEST(LevelledLoggerTerminal, ColourLayoutOnARealTerminal) {
  const std::vector<TerminalCase> cases = {
      {"info", "hello", "\x1b[34mINFO\x1b[0m", "hello" + std::string(39, ' '), 0},
      {"error", "it broke", "\x1b[31mERRO\x1b[0m", "it broke" + std::string(36, ' '), 0},
      {"fatal", "the end", "\x1b[31mFATA\x1b[0m", "the end" + std::string(37, ' '), 1},
      {"info", "", "\x1b[34mINFO\x1b[0m", std::string(44, ' '), 0},
      {"info", std::string(60, 'x'), "\x1b[34mINFO\x1b[0m", std::string(60, 'x'), 0},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.level + " " + c.msg);
    const auto [out, status] = RunOnTerminal(c.level, c.msg);
    EXPECT_EQ(status, c.status);
    // Six characters for the bracketed seconds and one for the space after them. Without this
    // check a short output would make the substr calls below throw instead of failing cleanly.
    ASSERT_GE(out.size(), c.head.size() + 7);
    EXPECT_EQ(out.substr(0, c.head.size()), c.head);
    // Seconds since start: four digits; the rest is exact.
    const std::string rest = out.substr(c.head.size());
    EXPECT_TRUE(RE2::FullMatch(rest.substr(0, 6), R"(\[[0-9]{4}\])")) << rest;
    // One space stands on each side of the padded message, even when there is no padding. The line
    // must end in a bare line feed, though a terminal's usual output processing would put a
    // carriage return before it.
    EXPECT_EQ(rest.substr(6), " " + c.padded + " \n");
  }
}

// Calls the formatter directly, with true choosing the colour layout. The padding is 44 less the
// number of characters: "été" has 3, so 41 spaces follow, where counting its 5 bytes would give
// 39.
TEST(LevelledLoggerTerminal, PaddingCountsCharactersNotBytes) {
  using vantrell::support::FormatLevelledLine;
  using vantrell::support::LogLevel;
  const struct {
    std::string msg;
    size_t pad;
  } cases[] = {
      {"\xc3\xa9t\xc3\xa9", 41},            // "été": 3 characters in 5 bytes
      {"\xe2\x82\xac", 43},                 // one 3-byte character
      {"\xf0\x9f\x98\x80!", 42},            // a 4-byte character and '!'
      {"\xff\xfe", 42},                     // invalid bytes count one each
      {std::string(44, 'a'), 0}, {std::string(45, 'a'), 0},            // longer messages are not cut
  };
  for (const auto& c : cases) {
    const std::string line = FormatLevelledLine(LogLevel::kInfo, c.msg, true);
    const std::string expected_tail = c.msg + std::string(c.pad, ' ') + " \n";
    // Keeps the subtraction below from wrapping round when the line is shorter than the tail.
    ASSERT_GE(line.size(), expected_tail.size());
    EXPECT_EQ(line.substr(line.size() - expected_tail.size()), expected_tail) << c.msg;
    // Five bytes of colour, four of level, four of reset and the opening bracket make 14. The
    // seconds after it vary, so they are left unchecked.
    EXPECT_EQ(line.substr(0, 14), "\x1b[34mINFO\x1b[0m[");
  }
}

struct PipeCase {
  std::string level;
  std::string msg;
  std::string tail;  // everything after the quoted time
  int status;
};

// A message stays bare when it holds only letters, digits, '-' and '.'; a space, '=', '_', ':' or
// a non-ASCII byte brings quotes. Nothing inside the quotes is escaped, so inner quotes,
// backslashes and line feeds appear as they are. An empty message drops the msg key altogether.
TEST(LevelledLoggerPipe, KeyValueLayoutAndQuoting) {
  const std::vector<PipeCase> cases = {
      {"info", "hello", " level=info msg=hello \n", 0},
      {"info", "v1.2-rc3", " level=info msg=v1.2-rc3 \n", 0},
      {"info", "two words", " level=info msg=\"two words\" \n", 0},
      {"info", "say \"hi\"", " level=info msg=\"say \"hi\"\" \n", 0},
      {"info", "back\\slash", " level=info msg=\"back\\slash\" \n", 0},
      {"info", "a=b", " level=info msg=\"a=b\" \n", 0},
      {"info", "snake_case", " level=info msg=\"snake_case\" \n", 0},
      {"info", "colon:", " level=info msg=\"colon:\" \n", 0},
      {"info", "caf\xc3\xa9", " level=info msg=\"caf\xc3\xa9\" \n", 0},
      {"info", "line\nbreak", " level=info msg=\"line\nbreak\" \n", 0},
      {"info", "", " level=info \n", 0},
      {"error", "Error making korvane client", " level=error msg=\"Error making korvane client\" \n", 0},
      {"fatal", "Error: bad", " level=fatal msg=\"Error: bad\" \n", 1},
  };
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.level + " " + c.msg);
    // The zone is fixed because the pattern below requires a time ending in Z.
    const auto r = RunProcess(kWriter, {c.level, c.msg}, {"TZ=UTC"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    std::string tail;
    // (?s) lets the dot match line feeds; without it the tail could not take in the one that ends
    // each line.
    ASSERT_TRUE(RE2::FullMatch(r.err, R"((?s)time="[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"(.*))", &tail))
        << r.err;
    EXPECT_EQ(tail, c.tail);
  }
}

// The last case has an offset of under an hour: its sign must survive although the hour is zero,
// giving -00:45.
TEST(LevelledLoggerPipe, TimeIsLocalWithItsOffset) {
  const struct {
    std::string tz;
    std::string suffix;
  } cases[] = {
      {"TZ=UTC", "Z"},
      {"TZ=XYZ-05:30", "+05:30"},  // POSIX TZ: the sign is west-positive
      {"TZ=XYZ+03", "-03:00"},
      {"TZ=XYZ+00:45", "-00:45"},
  };
  for (const auto& c : cases) {
    const auto r = RunProcess(kWriter, {"info", "x"}, {c.tz});
    // The suffix is quoted because the '+' of "+05:30" would otherwise be read as a repetition
    // operator.
    const std::string re = "time=\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}" + RE2::QuoteMeta(c.suffix) +
                           "\" level=info msg=x \n";
    EXPECT_TRUE(RE2::FullMatch(r.err, re)) << c.tz << ": " << r.err;
  }
}

// A line feed is added only when the message does not already end with one: the empty message gets
// one, and "two\n\n" keeps its two without gaining a third.
TEST(PlainLogger, DateTimeMessageLayout) {
  const struct {
    std::string msg;
    std::string tail;
  } cases[] = {
      {"role binding created", " role binding created\n"},
      {"ends with a line feed\n", " ends with a line feed\n"},
      {"two\n\n", " two\n\n"},
      {"", " \n"},
  };
  for (const auto& c : cases) {
    const auto r = RunProcess(kWriter, {"plain", c.msg}, {"TZ=UTC"});
    EXPECT_EQ(r.status, 0);
    std::string tail;
    ASSERT_TRUE(RE2::FullMatch(r.err, R"((?s)[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(.*))", &tail))
        << r.err;
    EXPECT_EQ(tail, c.tail);
  }
}

}  // namespace
