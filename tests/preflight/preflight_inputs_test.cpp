// vantrell-preflight's inputs through the real binary, one small fixture per behaviour: what a
// tree, a pipe or a file holds and how it is read (merge keys, JSON streams, byte order marks,
// typed lists), what is never a clean run (an unreadable part, nothing found), the CI options
// (--exclude, -o junit) and the live mode's configuration lookup without arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "tests/emulator/emulator.h"
#include "tests/preflight/preflight_harness.h"

namespace vantrell::preflight_test {
namespace {

// A Package that passes every check, in YAML.
std::string Package(const std::string& name) {
  return "apiVersion: korvane.io/v1\nkind: Package\nmetadata: {name: " + name +
         ", namespace: x}\nspec: {environment: {name: e, namespace: x}}\nstatus: {buildstatus: none}\n";
}
std::string PackageJson(const std::string& name, const std::string& status = "none") {
  return R"({"apiVersion":"korvane.io/v1","kind":"Package","metadata":{"name":")" + name +
         R"(","namespace":"x"},"spec":{"environment":{"name":"e","namespace":"x"}},"status":{"buildstatus":")" +
         status + R"("}})";
}

struct Row {
  std::string name;
  // Writes the fixture into `dir` and returns the arguments (paths) to check.
  std::function<std::vector<std::string>(const testutil::TempDir& dir)> setup;
  int status;
  int objects;                  // counts.objects
  std::vector<Expected> findings;  // line 0: not compared
  std::string err;              // standard error contains it (empty: standard error is empty)
  int unnamed = 0;              // counts.unnamed
};

const std::vector<Row> kRows = {
    {"MergeKeysTakeTheEntriesTheMappingDoesNotSet",
     [](const testutil::TempDir& d) {
       // The mapping's own keys win over merged ones, the first merged mapping over later ones;
       // a merged value that won wrongly would be a finding (Wrong is no namespace, lost no status).
       WriteFile(d.File("merge.yaml"),
                 "apiVersion: v1\nkind: List\nitems:\n"
                 "- apiVersion: korvane.io/v1\n  kind: Package\n  metadata: &meta {name: p, namespace: x}\n"
                 "  spec: {environment: {<<: {name: e, namespace: Wrong}, namespace: x}}\n"
                 "  status: {<<: [{buildstatus: none}, {buildstatus: lost}]}\n"
                 "- apiVersion: korvane.io/v1\n  kind: Package\n  metadata: {<<: *meta, name: q}\n"
                 "  spec: {environment: {name: e, namespace: x}}\n  status: {<<: {buildstatus: lost}}\n");
       return std::vector<std::string>{d.File("merge.yaml")};
     },
     2,
     2,
     {{9, "Package", "x", "q", "error", "validation", "status.buildstatus", "Unsupported type: lost"}},
     ""},
    {"AStreamOfJsonObjectsAsJqWritesIt",
     [](const testutil::TempDir& d) {
       WriteFile(d.File("items.json"),
                 PackageJson("a") + "\n" + PackageJson("b", "lost") + "\n\n" + PackageJson("c") + "\n");
       return std::vector<std::string>{d.File("items.json")};
     },
     2,
     3,
     {{2, "Package", "x", "b", "error", "validation", "status.buildstatus", "Unsupported type: lost"}},
     ""},
    {"BracketsInStringsDoNotCutAStreamOfJson",
     [](const testutil::TempDir& d) {
       const std::string tricky =
           R"({"apiVersion":"korvane.io/v1","kind":"Package","metadata":{"name":"t","namespace":"x",)"
           R"("annotations":{"note":"\"}}} ] [\""}},"spec":{"environment":{"name":"e","namespace":"x"}},)"
           R"("status":{"buildstatus":"lost"}})";
       WriteFile(d.File("items.json"), tricky + "\n" + PackageJson("b", "lost") + "\n");
       return std::vector<std::string>{d.File("items.json")};
     },
     2,
     2,
     {{1, "Package", "x", "t", "error", "validation", "status.buildstatus", "Unsupported type: lost"},
      {2, "Package", "x", "b", "error", "validation", "status.buildstatus", "Unsupported type: lost"}},
     ""},
    {"NoObjectBetweenTheObjectsOfAJsonStream",
     [](const testutil::TempDir& d) {
       WriteFile(d.File("items.json"), PackageJson("a", "lost") + "\n 5\n" + PackageJson("b") + "\n");
       return std::vector<std::string>{d.File("items.json")};
     },
     2,
     1,
     {{1, "Package", "x", "a", "error", "validation", "status.buildstatus", "Unsupported type: lost"},
      {2, "", "", "", "error", "parse", "",
       "JSON: a stream of JSON objects holds something that is no object at the top level"}},
     ""},
    {"AJsonStreamThatEndsInsideAnObject",
     [](const testutil::TempDir& d) {
       WriteFile(d.File("items.json"), PackageJson("a", "lost") + "\n\n" + R"({"a":[1,)" + "\n");
       return std::vector<std::string>{d.File("items.json")};
     },
     2,
     1,
     {{1, "Package", "x", "a", "error", "validation", "status.buildstatus", "Unsupported type: lost"},
      {3, "", "", "", "error", "parse", "", "JSON: the text ends inside an object"}},
     ""},
    {"AByteOrderMarkBeforeJson",
     [](const testutil::TempDir& d) {
       WriteFile(d.File("bom.json"), "\xef\xbb\xbf" + PackageJson("a", "lost"));
       return std::vector<std::string>{d.File("bom.json")};
     },
     2,
     1,
     {{1, "Package", "x", "a", "error", "validation", "status.buildstatus", "Unsupported type: lost"}},
     ""},
    {"ItemsOfATypedListTakeItsKind",
     [](const testutil::TempDir& d) {
       // As an API server writes a list: the kind first, items without their own.
       WriteFile(
           d.File("list.json"),
           R"({"kind":"PackageList","apiVersion":"korvane.io/v1","metadata":{},"items":[)"
           R"({"metadata":{"name":"a","namespace":"x"},"spec":{"environment":{"name":"e","namespace":"x"}},"status":{"buildstatus":"none"}},)"
           R"({"metadata":{"name":"b","namespace":"x"},"spec":{"environment":{"name":"e","namespace":"x"}},"status":{"buildstatus":"lost"}}]})");
       WriteFile(d.File("list.yaml"),
                 "kind: PackageList\napiVersion: korvane.io/v1\nitems:\n"
                 "- metadata: {name: c, namespace: x}\n  spec: {environment: {name: e, namespace: x}}\n"
                 "  status: {buildstatus: none}\n");
       return std::vector<std::string>{d.path()};
     },
     // One line, two items: the item's index tells them apart.
     2,
     3,
     {{1, "Package", "x", "b", "error", "validation", "status.buildstatus", "Unsupported type: lost"}},
     ""},
    {"DocumentsWithoutApiVersionAndKindAreSkipped",
     [](const testutil::TempDir& d) {
       std::filesystem::create_directories(d.File("chart/.github"));
       WriteFile(d.File("chart/Chart.yaml"), "name: shop\nversion: 1.0.0\n");
       WriteFile(d.File("chart/.github/ci.yml"), "on: [push]\njobs: {}\n");
       WriteFile(d.File("chart/p.yaml"), Package("p"));
       return std::vector<std::string>{d.File("chart")};
     },
     0,
     1,
     {},
     "",
     2},
    {"ExcludeNamesFilesAndDirectories",
     [](const testutil::TempDir& d) {
       std::filesystem::create_directories(d.File("tree/.git"));
       std::filesystem::create_directories(d.File("tree/templates"));
       WriteFile(d.File("tree/.git/broken.yaml"), "a: [\n");
       WriteFile(d.File("tree/templates/values.yaml"), "a: [\n");
       WriteFile(d.File("tree/p.yaml"), Package("p"));
       return std::vector<std::string>{"--exclude", ".git", "--exclude=*/templates/*.yaml", d.File("tree")};
     },
     0,
     1,
     {},
     ""},
    {"AnEmptyFileIsNoCleanRun",
     [](const testutil::TempDir& d) {
       WriteFile(d.File("empty.yaml"), "# only a comment\n");
       return std::vector<std::string>{d.File("empty.yaml")};
     },
     1,
     0,
     {},
     "no object found in "},
    {"AnEmptyTreeIsNoCleanRun",
     [](const testutil::TempDir& d) {
       std::filesystem::create_directories(d.File("empty/sub"));
       WriteFile(d.File("empty/sub/notes.txt"), "apiVersion: v1\n");
       return std::vector<std::string>{d.File("empty")};
     },
     1,
     0,
     {},
     "(an empty input, or a tree without .yaml, .yml or .json files)"},
    {"ADanglingLinkInATree",
     [](const testutil::TempDir& d) {
       std::filesystem::create_directories(d.File("tree"));
       WriteFile(d.File("tree/p.yaml"), Package("p"));
       std::filesystem::create_symlink(d.File("gone.yaml"), d.File("tree/link.yaml"));
       return std::vector<std::string>{d.File("tree")};
     },
     1,
     1,
     {},
     "link.yaml: a dangling symbolic link\n"},
    {"AFifoInATreeIsNotWaitedFor",
     [](const testutil::TempDir& d) {
       std::filesystem::create_directories(d.File("tree"));
       WriteFile(d.File("tree/p.yaml"), Package("p"));
       EXPECT_EQ(::mkfifo(d.File("tree/fifo.yaml").c_str(), 0600), 0);
       return std::vector<std::string>{d.File("tree")};
     },
     1,
     1,
     {},
     "fifo.yaml: not a regular file (a FIFO, socket or device)\n"},
};

class Inputs : public ::testing::TestWithParam<Row> {};

TEST_P(Inputs, ReportAndExitStatus) {
  const Row& row = GetParam();
  testutil::TempDir dir("preflight-inputs");
  ASSERT_TRUE(dir.ok());
  std::vector<std::string> args = row.setup(dir);
  args.insert(args.begin(), {"-o", "json"});
  const Outcome r = RunPreflight(args);
  EXPECT_EQ(r.status, row.status) << r.out << r.err;
  if (row.err.empty()) EXPECT_EQ(r.err, "");
  else EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
  const Json doc = ParseReport(r.out);
  ExpectMatchesSchema(doc);
  EXPECT_EQ(doc["counts"]["objects"], row.objects) << r.out;
  EXPECT_EQ(doc["counts"]["unnamed"], row.unnamed) << r.out;
  ExpectFindings(doc, "", row.findings);
  EXPECT_EQ(doc["unreadable"].empty(), row.status != 1) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Inputs, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return info.param.name; });

// The index of an item tells the items of a one-line list apart, in JSON and in text; a fault
// without a line names the file alone.
TEST(PreflightInputs, ItemIndexAndNoLineZero) {
  testutil::TempDir dir("preflight-items");
  ASSERT_TRUE(dir.ok());
  WriteFile(dir.File("list.json"),
            R"({"kind":"List","apiVersion":"v1","items":[)" + PackageJson("a") + "," + PackageJson("b", "lost") + "]}");
  const Outcome j = RunPreflight({"-o", "json", dir.File("list.json")});
  const Json doc = ParseReport(j.out);
  ASSERT_EQ(doc["objects"].size(), 1u) << j.out;
  EXPECT_EQ(doc["objects"][0]["item"], 1);
  const Outcome t = RunPreflight({dir.File("list.json")});
  EXPECT_TRUE(t.out.starts_with(dir.File("list.json") + ":1: items[1]: Package x/b\n")) << t.out;

  WriteFile(dir.File("bad.json"), R"({"kind":"List","items":[)" + PackageJson("a") + R"(],"metadata":{"x":})");
  const Outcome bad = RunPreflight({dir.File("bad.json")});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out.find(":0:"), std::string::npos) << bad.out;
  EXPECT_TRUE(bad.out.starts_with(dir.File("bad.json") + ":\n  error [parse] JSON: ")) << bad.out;
}

// A named pipe given as a path (as <(helm template ...) is) and /dev/stdin are read as they come.
TEST(PreflightInputs, NamedPipesAndDevStdin) {
  testutil::TempDir dir("preflight-pipe");
  ASSERT_TRUE(dir.ok());
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const bool as_stdin : {false, true}) {
    SCOPED_TRACE(as_stdin ? "/dev/stdin" : "a pipe's path");
    std::thread writer([&] { WriteFile(fifo, Package("a") + "---\n" + Package("b")); });
    const Outcome r = as_stdin ? RunPreflight({"-q", "/dev/stdin"}, {}, fifo) : RunPreflight({"-q", fifo});
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 objects checked in 1 file: 0 errors, 0 warnings\n");
  }
  // An empty pipe (the output of a `helm template` that failed) is no clean run.
  std::thread writer([&] { WriteFile(fifo, ""); });
  const Outcome empty = RunPreflight({"-"}, {}, fifo);
  writer.join();
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err,
            "vantrell-preflight: no object found in standard input (an empty input, or a tree without "
            ".yaml, .yml or .json files)\n");
}

// A directory inside a tree that cannot be read fails the run, naming it; the rest is checked.
// Root reads every directory, so as root the binary runs as "nobody" (setpriv).
TEST(PreflightInputs, AnUnreadableDirectoryInATree) {
  testutil::TempDir dir("preflight-unreadable");
  ASSERT_TRUE(dir.ok());
  ::chmod(dir.path().c_str(), 0755);
  std::filesystem::create_directories(dir.File("tree/locked"));
  WriteFile(dir.File("tree/p.yaml"), Package("p"));
  WriteFile(dir.File("tree/locked/q.yaml"), Package("q"));
  ::chmod(dir.File("tree").c_str(), 0755);
  ::chmod(dir.File("tree/p.yaml").c_str(), 0644);
  ::chmod(dir.File("tree/locked").c_str(), 0);
  std::vector<std::string> args = {"-o", "json", dir.File("tree")};
  testutil::ProcessResult r;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root reads every directory, and setpriv is missing";
    const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                VANTRELL_PREFLIGHT_PATH};
    // The build tree may lie where "nobody" cannot reach the binary (a home directory).
    std::vector<std::string> version = as_nobody;
    version.push_back("--version");
    if (testutil::RunProcess("/usr/bin/setpriv", version).status != 0)
      GTEST_SKIP() << "root reads every directory, and \"nobody\" cannot run " << VANTRELL_PREFLIGHT_PATH;
    args.insert(args.begin(), as_nobody.begin(), as_nobody.end());
    r = testutil::RunProcess("/usr/bin/setpriv", args, {"KUBECONFIG="});
  } else {
    r = testutil::RunProcess(VANTRELL_PREFLIGHT_PATH, args, {"KUBECONFIG="});
  }
  ::chmod(dir.File("tree/locked").c_str(), 0755);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "vantrell-preflight: cannot read directory " + dir.File("tree/locked") + ": Permission denied\n");
  const Json doc = ParseReport(r.out);
  ExpectMatchesSchema(doc);
  EXPECT_EQ(doc["counts"]["objects"], 1);
  EXPECT_EQ(doc["unreadable"][0]["input"], dir.File("tree/locked"));
}

// JUnit XML: a failed test case per object with an error, warnings only with --strict.
TEST(PreflightInputs, JunitReport) {
  const Outcome r = RunPreflight({"-o", "junit", Fixture("findings/kinds.yaml")});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out
                  .starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<testsuites name=\"vantrell-preflight\" tests=\"4\" failures=\"3\" errors=\"0\">\n"))
      << r.out;
  EXPECT_NE(r.out.find("<testcase classname=\"" + Fixture("findings/kinds.yaml") + "\" name=\"" +
                       Fixture("findings/kinds.yaml") +
                       ":1: Gadget shop/g\">\n      <failure message=\"error [decode] "
                       "kind: Gadget is not a kind of korvane.io/v1\" type=\"finding\">"),
            std::string::npos)
      << r.out;
  const Outcome missing = RunPreflight({"-o", "junit", "/nonexistent/x.yaml"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("errors=\"1\""), std::string::npos) << missing.out;
  EXPECT_NE(missing.out.find("<error message=\"cannot read /nonexistent/x.yaml: No such file or directory\""),
            std::string::npos)
      << missing.out;

  // -q leaves findings out: not for a report a program reads.
  const Outcome quiet = RunPreflight({"-q", "-o", "json", Fixture("clean")});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err,
            "vantrell-preflight: option -q applies to the text output only\n"
            "Run \"vantrell-preflight --help\" for usage.\n");
}

// Without arguments the cluster is found as kubectl finds it: KUBECONFIG (a list of files),
// else ~/.kube/config; with neither, the run says what it tried and what to give it.
TEST(PreflightInputs, FirstRunWithoutArguments) {
  testutil::TempDir home("preflight-home");
  ASSERT_TRUE(home.ok());
  const Outcome none = RunPreflight({}, {"HOME=" + home.path(), "KUBERNETES_SERVICE_HOST="});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "vantrell-preflight: nothing to check: no PATH was given, and no cluster is configured (no "
            "--kubeconfig, KUBECONFIG is not set, " +
                home.File(".kube/config") +
                " does not exist, and this is not a pod: KUBERNETES_SERVICE_HOST is not set). Give manifests "
                "(files, directories, - for standard input) or a kubeconfig; see --help\n");

  emulator::EmulatorOptions options;
  options.install_korvane_crds = true;
  emulator::Emulator emu(options);
  ASSERT_TRUE(emu.Start());
  std::filesystem::create_directories(home.File(".kube"));
  ASSERT_TRUE(emu.WriteKubeconfig(home.File(".kube/config")));
  const Outcome home_config = RunPreflight({"-q"}, {"HOME=" + home.path()});
  EXPECT_EQ(home_config.status, 0) << home_config.err;
  EXPECT_EQ(home_config.out, "0 objects checked in the cluster: 0 errors, 0 warnings\n");

  // A list: a missing file is passed over, the file that names a current context is taken.
  testutil::TempDir other("preflight-kubeconfigs");
  ASSERT_TRUE(other.ok());
  WriteFile(other.File("empty"), "apiVersion: v1\nkind: Config\n");
  const std::string list = other.File("missing") + ":" + other.File("empty") + ":" + home.File(".kube/config");
  const Outcome listed = RunPreflight({"-q", "-o", "text"}, {"HOME=/nonexistent", "KUBECONFIG=" + list});
  EXPECT_EQ(listed.status, 0) << listed.err;
  const Outcome context = RunPreflight({"-q", "--context", "emulator"}, {"HOME=/nonexistent", "KUBECONFIG=" + list});
  EXPECT_EQ(context.status, 0) << context.err;

  // Merged as kubectl merges them: the context in one file, its cluster and user in another
  // whose relative paths (the CA, the token file) are its own; the first definition of a name wins.
  testutil::TempDir split("preflight-split");
  ASSERT_TRUE(split.ok());
  std::filesystem::create_directories(split.File("a"));
  std::filesystem::create_directories(split.File("b"));
  emulator::KubeconfigOptions relative;
  relative.relative_paths = true;
  relative.credential = emulator::Credential::kTokenFile;
  ASSERT_TRUE(emu.WriteKubeconfig(split.File("b/whole"), relative));
  YAML::Node whole = YAML::LoadFile(split.File("b/whole"));
  YAML::Node contexts(YAML::NodeType::Map), rest = YAML::Clone(whole);
  contexts["current-context"] = whole["current-context"];
  contexts["contexts"] = whole["contexts"];
  rest.remove("contexts");
  rest.remove("current-context");
  // A later definition of the same cluster, pointing nowhere, is not taken.
  YAML::Node wrong = YAML::Clone(rest["clusters"][0]);
  wrong["cluster"]["server"] = "https://127.0.0.1:1";
  YAML::Node later(YAML::NodeType::Map);
  later["clusters"].push_back(wrong);
  auto write = [](const std::string& path, const YAML::Node& n) {
    YAML::Emitter out;
    out << n;
    WriteFile(path, out.c_str());
  };
  write(split.File("a/contexts"), contexts);
  write(split.File("b/rest"), rest);
  write(split.File("a/later"), later);
  const std::string merged = split.File("a/contexts") + ":" + split.File("b/rest") + ":" + split.File("a/later");
  const Outcome m = RunPreflight({"-q"}, {"HOME=/nonexistent", "KUBECONFIG=" + merged});
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.out, "0 objects checked in the cluster: 0 errors, 0 warnings\n");
}

}  // namespace
}  // namespace vantrell::preflight_test
