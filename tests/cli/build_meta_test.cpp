// Build information: the JSON text of BuildMeta, the values this build fixed, the build step
// that fixes them, and fatal's output.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "common/info.h"
#include "tests/testutil/subprocess.h"

namespace {

using vantrell::common::BuildMeta;
using vantrell::testutil::RunProcess;

TEST(BuildMeta, JsonText) {
  const struct {
    BuildMeta meta;
    std::string json;
  } cases[] = {
      {{"0123456789abcdef0123456789abcdef01234567", "2024-05-01T10:20:30Z", "1.2.3"},
       R"({"GitCommit":"0123456789abcdef0123456789abcdef01234567","BuildDate":"2024-05-01T10:20:30Z","Version":"1.2.3"})"},
      {{"abc", "2024-05-01T10:20:30Z", ""}, R"({"GitCommit":"abc","BuildDate":"2024-05-01T10:20:30Z"})"},
      {{"", "", "1.0"}, R"({"Version":"1.0"})"},
      {{"", "d", ""}, R"({"BuildDate":"d"})"},
      {{"", "", ""}, "{}"},
      {{"<a>", "x&y", "\"q\"\\"}, R"({"GitCommit":"\u003ca\u003e","BuildDate":"x\u0026y","Version":"\"q\"\\"})"},
      {{"", "", "line\nfeed\x01"}, R"({"Version":"line\nfeed\u0001"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.meta.String(), c.json);
}

TEST(BuildMeta, ValuesOfThisBuild) {
  // The trailing '?' also admits an empty commit, the value the build step writes outside a
  // checkout. The date has no such exception.
  EXPECT_TRUE(RE2::FullMatch(vantrell::common::GitCommit, "([0-9a-f]{40})?")) << vantrell::common::GitCommit;
  EXPECT_TRUE(RE2::FullMatch(vantrell::common::BuildDate, "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"))
      << vantrell::common::BuildDate;
  EXPECT_EQ(vantrell::common::Version, PROJECT_VERSION);
  const BuildMeta meta = vantrell::common::CurrentBuildMeta();
  EXPECT_EQ(meta.GitCommit, vantrell::common::GitCommit);
  EXPECT_EQ(meta.BuildDate, vantrell::common::BuildDate);
  EXPECT_EQ(meta.Version, vantrell::common::Version);
}

// A file that cannot be opened gives an empty string, so the searches in the caller fail instead
// of the read.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the build step that writes the header, from a source directory that is not a git
// checkout, with and without SOURCE_DATE_EPOCH.
TEST(BuildMeta, BuildStepHonoursSourceDateEpochAndNonCheckouts) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("buildinfo-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "src");
  const std::filesystem::path header = dir / "buildinfo.h";
  // The definitions stand before "-P" because CMake only passes on to a script those that precede
  // it.
  const std::vector<std::string> args = {"-DSOURCE_DIR=" + (dir / "src").string(),
                                         "-DTEMPLATE=" BUILDINFO_TEMPLATE,
                                         "-DOUTPUT=" + header.string(),
                                         "-DVERSION=7.8.9",
                                         "-P",
                                         BUILDINFO_SCRIPT};
  // GIT_CEILING_DIRECTORIES keeps git from finding a repository above the temporary directory.
  const auto r = RunProcess(CMAKE_COMMAND_PATH, args,
                            {"SOURCE_DATE_EPOCH=86400", "GIT_CEILING_DIRECTORIES=" + dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = ReadFile(header);
  EXPECT_NE(text.find("#define VANTRELL_GIT_COMMIT \"\"\n"), std::string::npos) << text;
  // 86400 seconds is exactly one day after the epoch, hence midnight on 2 January 1970 in UTC.
  EXPECT_NE(text.find("#define VANTRELL_BUILD_DATE \"1970-01-02T00:00:00Z\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("#define VANTRELL_VERSION \"7.8.9\"\n"), std::string::npos) << text;

  const auto again = RunProcess(CMAKE_COMMAND_PATH, args,
                                {"SOURCE_DATE_EPOCH=1714558830", "GIT_CEILING_DIRECTORIES=" + dir.string()});
  ASSERT_EQ(again.status, 0) << again.err;
  // The second run writes to the same header, so finding the new date also shows that an existing
  // file is replaced.
  EXPECT_NE(ReadFile(header).find("\"2024-05-01T10:20:30Z\""), std::string::npos);
  std::filesystem::remove_all(dir);
}

// One line feed is added whatever the message ends with, so a text ending in two comes out with
// three and an empty one as a single line feed. "%s %d {}" must come through unchanged, which
// shows the message is not used as a format string.
TEST(Fatal, WritesMessageAndOneLineFeedThenExitsOne) {
  const struct {
    std::string msg;
    std::string err;
  } cases[] = {
      {"Error: boom listing functions even after 5 retries", "Error: boom listing functions even after 5 retries\n"},
      {"1 error occurred:\n\t* x\n\n", "1 error occurred:\n\t* x\n\n\n"},
      {"", "\n"},
      {"%s %d {}", "%s %d {}\n"},
  };
  for (const auto& c : cases) {
    // A child process is needed because the exit status is part of what is checked. Standard
    // output must stay empty.
    const auto r = RunProcess(FATAL_WRITER_PATH, {c.msg});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
