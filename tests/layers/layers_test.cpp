// The layers' direction: the product tree follows it, and the check finds every kind of include
// that runs against it (run as CMake runs it, on small trees made for each case).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/testutil/subprocess.h"
#include "tests/testutil/temp_dir.h"

namespace vantrell {
namespace {

// Runs the script in a child CMake process, so a test sees what a build would see: the exit status
// and the text on stderr. The -D option has to stand before -P, because CMake passes a script only
// the variables defined ahead of it.
testutil::ProcessResult CheckLayers(const std::string& root) {
  return testutil::RunProcess(CMAKE_COMMAND_PATH, {"-DROOT=" + root, "-P", CHECK_LAYERS_SCRIPT});
}

TEST(Layers, ProductTreeFollowsThem) {
  const auto r = CheckLayers(SOURCE_DIR);
  EXPECT_EQ(r.status, 0) << r.err;
  // The closing message is required as well as status 0, so a script that ended early without
  // judging the tree would not pass.
  EXPECT_NE(r.err.find("files follow the layers"), std::string::npos) << r.err;
}

void WriteFile(const std::string& path, const std::string& text) {
  // An ofstream creates no directories, so the parents come first; ones that already exist are no
  // error.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the check reads it.
  std::ofstream(path) << text;
}

TEST(Layers, EachIncludeIsJudgedByItsDirection) {
  struct Case {
    const char* file;
    const char* line;
    const char* fault;  // the check's words, or nullptr when the include is allowed
  };
  // The refused includes come first: upward ones, vantrell and preflight against each other, one
  // with spaces around the #, and one that leaves the layers for tests/. The allowed ones follow:
  // downward, within a directory, in angle brackets, commented out, and from tests/ or bench/,
  // which may include product code.
  const Case cases[] = {
      {"k8s/rest.h", "#include \"crd/client.h\"", "k8s/rest.h: includes \"crd/client.h\", but crd is not below k8s"},
      {"support/log.cpp", "#include \"k8s/meta.h\"",
       "support/log.cpp: includes \"k8s/meta.h\", but k8s is not below support"},
      {"pkg/apis/v1/types.h", "#include \"common/info.h\"",
       "pkg/apis/v1/types.h: includes \"common/info.h\", but common is not below pkg/apis/v1"},
      {"crd/client.cpp", "#include \"common/info.h\"",
       "crd/client.cpp: includes \"common/info.h\", but common is not below crd"},
      {"vantrell/main.cpp", "#include \"preflight/check.h\"",
       "vantrell/main.cpp: includes \"preflight/check.h\", but preflight is not below vantrell"},
      {"preflight/main.cpp", "#include \"vantrell/cli.h\"",
       "preflight/main.cpp: includes \"vantrell/cli.h\", but vantrell is not below preflight"},
      {"k8s/x.cpp", "  #  include \"crd/watch.h\"", "k8s/x.cpp: includes \"crd/watch.h\", but crd is not below k8s"},
      {"k8s/rest.cpp", "#include \"tests/emulator/emulator.h\"",
       "k8s/rest.cpp: includes \"tests/emulator/emulator.h\", which is outside the layers"},
      {"crd/client.cpp", "#include \"pkg/apis/v1/types.h\"", nullptr},
      {"common/rbac.cpp", "#include \"k8s/rest.h\"", nullptr},
      {"preflight/main.cpp", "#include \"crd/client.h\"", nullptr},
      {"vantrell/main.cpp", "#include \"common/info.h\"", nullptr},
      {"k8s/rest.cpp", "#include \"k8s/transport.h\"", nullptr},
      {"k8s/rest.cpp", "#include <simdjson.h>", nullptr},
      {"k8s/rest.cpp", "// #include \"crd/client.h\" (a comment)", nullptr},
      {"tests/testutil/harness.cpp", "#include \"crd/client.h\"", nullptr},
      {"bench/bench.cpp", "#include \"vantrell/cli.h\"", nullptr},
  };
  for (const Case& c : cases) {
    testutil::TempDir dir("layers");
    ASSERT_TRUE(dir.ok());
    // Only the including file is written, never its target, so the verdict has to come from the
    // paths alone. The support/error.h line is allowed from every directory used here.
    WriteFile(dir.File(c.file), std::string("#pragma once\n") + c.line + "\n#include \"support/error.h\"\n");
    const auto r = CheckLayers(dir.path());
    if (c.fault == nullptr) {
      EXPECT_EQ(r.status, 0) << c.file << ": " << c.line << "\n" << r.err;
    } else {
      EXPECT_NE(r.status, 0) << c.file << ": " << c.line;
      EXPECT_NE(r.err.find(c.fault), std::string::npos) << c.line << "\n" << r.err;
      // A count of exactly one shows that the neighbouring support/error.h include was not
      // reported too.
      EXPECT_NE(r.err.find("1 include(s) against the layers"), std::string::npos) << c.line << "\n" << r.err;
    }
  }
}

// Every wrong include of a tree is reported, not only the first.
TEST(Layers, EveryFaultIsReported) {
  testutil::TempDir dir("layers");
  ASSERT_TRUE(dir.ok());
  WriteFile(dir.File("support/a.h"), "#include \"k8s/meta.h\"\n#include \"vantrell/cli.h\"\n");
  // The second include here points downward and is legal, so the tree holds four includes and
  // three faults.
  WriteFile(dir.File("k8s/b.cpp"), "#include \"pkg/apis/v1/types.h\"\n#include \"support/a.h\"\n");
  const auto r = CheckLayers(dir.path());
  EXPECT_NE(r.status, 0);
  for (const char* want : {"support/a.h: includes \"k8s/meta.h\"", "support/a.h: includes \"vantrell/cli.h\"",
                           "k8s/b.cpp: includes \"pkg/apis/v1/types.h\"", "3 include(s) against the layers"})
    EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
  EXPECT_EQ(r.err.find("k8s/b.cpp: includes \"support/a.h\""), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vantrell
