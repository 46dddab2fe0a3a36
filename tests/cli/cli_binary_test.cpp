// The command line of the real `vantrell` binary: for each command line the exact standard
// output, standard error and exit status. Only help, version and usage errors are run here;
// a command line that parses goes on to the cluster steps, so those are parsed in-process
// (cli_parse_test.cpp).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "tests/testutil/subprocess.h"
#include "vantrell/cli.h"

namespace {

using vantrell::testutil::RunProcess;

struct Row {
  std::vector<std::string> argv;
  std::string out;
  std::string err;
  int status;
};

const std::string kUsageSection =
    "Usage:\n  vantrell --fn-pod-namespace=<podNamespace> --envbuilder-namespace=<envBuilderNamespace>\n";

TEST(VantrellCommandLine, OutputsStreamsAndExitStatus) {
  const std::string help = std::string(vantrell::task::kUsage) + "\n";
  const std::string& U = kUsageSection;
  const std::string long_arg(100 * 1024, 'n');  // one argument may hold at most 128 KiB on Linux

  const std::vector<Row> rows = {
      // Help and version.
      {{"--help"}, help, "", 0},
      {{"-h"}, help, "", 0},
      {{"--help", "--fn-pod-namespace=a"}, help, "", 0},
      {{"--envbuilder-namespace", "b", "-h"}, help, "", 0},
      {{"-h", "--version"}, help, "", 0},
      {{"--version", "-h"}, help, "", 0},
      {{"-xh"}, help, "", 0},
      {{"-hx", "--fn=a", "extra"}, help, "", 0},
      {{"--help", "--", "x"}, help, "", 0},
      {{"--unknown", "--help"}, help, "", 0},
      // Not help or version.
      {{"--help=yes"}, "", U, 1},
      {{"--help="}, "", U, 1},
      {{"--version=1"}, "", U, 1},
      {{"--he"}, "", U, 1},
      {{"--vers"}, "", U, 1},
      {{"--", "--help"}, "", U, 1},
      {{"--", "-h"}, "", U, 1},
      // Usage does not match.
      {{}, "", U, 1},
      {{""}, "", U, 1},
      {{"-"}, "", U, 1},
      {{"--fn-pod-namespace=a"}, "", U, 1},
      {{"--envbuilder-namespace=b"}, "", U, 1},
      {{"--fn-pod-namespace", "--envbuilder-namespace=b"}, "", U, 1},
      {{"--fn-pod-namespace=a", "--fn-pod-namespace=b", "--envbuilder-namespace=c"}, "", U, 1},
      {{"--fn=a", "--fn-pod-namespace=b", "--env=c"}, "", U, 1},
      {{"--fn=a", "--env=b", "extra"}, "", U, 1},
      {{"extra", "--fn=a", "--env=b"}, "", U, 1},
      {{"--fn=a", "--env=b", "--"}, "", U, 1},
      {{"--fn=a", "--env=b", "--", "x"}, "", U, 1},
      {{"--", "--fn=a", "--env=b"}, "", U, 1},
      {{"--fn=a", "--env=b", "--other"}, "", U, 1},
      {{"--fn=a", "--env=b", "--other=1"}, "", U, 1},
      {{"--fn=a", "--env=b", "-x"}, "", U, 1},
      {{"--fn=a", "--env=b", ""}, "", U, 1},
      {{"--fn=a", "--env=b", long_arg}, "", U, 1},
      {{"--fn=" + long_arg, "--env=b", "x"}, "", U, 1},
      {{"--" + long_arg}, "", U, 1},
      {{"--fn=\xff\xfe", "--env=\xc3\x28", "\x80"}, "", U, 1},
      {{"--\xff\xfe"}, "", U, 1},
      {{"-\xe2\x82\xac"}, "", U, 1},
      // Scan errors: the message, a line feed, then the usage section.
      {{"--fn-pod-namespace", "a", "--envbuilder-namespace"}, "", "--envbuilder-namespace requires argument\n" + U, 1},
      {{"--envbuilder-namespace=b", "--fn-pod-namespace"}, "", "--fn-pod-namespace requires argument\n" + U, 1},
      {{"--env=b", "--fn"}, "", "--fn-pod-namespace requires argument\n" + U, 1},
      {{"--fn-pod-namespace", "--", "--envbuilder-namespace=b"}, "", "--fn-pod-namespace requires argument\n" + U, 1},
      {{"--fnx", "--fn=a", "--env=b"}, "", "--fn is not a unique prefix: --fn-pod-namespace, --fnx?\n" + U, 1},
      {{"--envy", "--fnq", "--env=b"}, "", "--env is not a unique prefix: --envbuilder-namespace, --envy?\n" + U, 1},
      {{"--=x"}, "", "-- is not a unique prefix: --fn-pod-namespace, --envbuilder-namespace?\n" + U, 1},
      {{"--x", "--x=1"}, "", "--x must not have an argument\n" + U, 1},
      {{"--help", "--help=yes"}, "", "--help must not have an argument\n" + U, 1},
      {{"--help", "--hel=yes"}, "", "--help must not have an argument\n" + U, 1},
      {{"--x=1", "--x"}, "", "--x requires argument\n" + U, 1},
  };
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& a : row.argv) {
      shown += '[';
      shown.append(a, 0, 40);
      shown += "] ";
    }
    SCOPED_TRACE(shown);
    const auto r = RunProcess(VANTRELL_PATH, row.argv);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.status);
  }
}

// The version text is the build information of the binary's own build, checked by its shape
// (the exact JSON of BuildMeta is checked in build_meta_test.cpp): a rebuild between the test's
// and the binary's link may have moved the commit and the date.
TEST(VantrellCommandLine, VersionPrintsBuildInformation) {
  const std::vector<std::vector<std::string>> lines = {{"--version"},
                                                       {"--version", "--fn=a"},
                                                       {"--fn=a", "--version", "extra"},
                                                       {"--version", "--vers"}};
  const std::string shape = std::string(R"(\{("GitCommit":"[0-9a-f]{40}",)?)") +
                            R"("BuildDate":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z",)" +
                            R"("Version":")" + RE2::QuoteMeta(PROJECT_VERSION) + "\"\\}\n";
  for (const auto& argv : lines) {
    SCOPED_TRACE(argv.front());
    const auto r = RunProcess(VANTRELL_PATH, argv);
    EXPECT_TRUE(RE2::FullMatch(r.out, shape)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
