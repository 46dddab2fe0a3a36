// vantrell-preflight on manifests, through the real binary: the fixture trees (one case per
// kind of finding, and a clean tree), standard input, List objects, broken files among good
// ones, the JSON report against its schema, and the exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/preflight/preflight_harness.h"
#include "tests/testutil/terminal.h"

namespace vantrell::preflight_test {
namespace {

TEST(PreflightFiles, CleanTreeHasNoFindings) {
  const Outcome r = RunPreflight({Fixture("clean")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "9 objects checked in 4 files: 0 errors, 0 warnings; 2 objects of other groups skipped\n");
  EXPECT_EQ(r.err, "");

  const Outcome j = RunPreflight({"-o", "json", Fixture("clean")});
  ASSERT_EQ(j.status, 0) << j.err;
  const Json doc = ParseReport(j.out);
  ExpectMatchesSchema(doc);
  EXPECT_EQ(doc["counts"],
            Json::parse(R"({"files":4,"objects":9,"skipped":2,"errors":0,"warnings":0,"unnamed":0,"incomplete":0})"));
  EXPECT_EQ(doc["checked"], Json::parse(R"({"CanaryConfig":1,"Environment":1,"Function":1,"HTTPTrigger":1,
      "KubernetesWatchTrigger":1,"MessageQueueTrigger":1,"Package":1,"Recorder":1,"TimeTrigger":1})"));
  EXPECT_EQ(doc["skipped"], Json::parse(R"([{"apiVersion":"apps/v1","kind":"Deployment","count":1},
      {"apiVersion":"v1","kind":"ConfigMap","count":1}])"));
  EXPECT_EQ(doc["objects"], Json::array());
  EXPECT_EQ(doc["migration"], nullptr);
}

// One row per fixture file: every finding it must give, in order.
struct FindingRow {
  std::string file;
  std::vector<Expected> findings;
};

const std::vector<FindingRow> kFindingRows = {
    {"decode.yaml",
     {{1, "Function", "shop", "typed", "error", "decode", "spec.secrets", "expected array, got string"},
      {9, "Environment", "shop", "env", "error", "decode", "spec.poolsize", "expected number, got string"}}},
    {"validation.yaml",
     {{1, "Function", "shop", "Bad_Name", "error", "validation", "metadata.name",
       "Invalid value: Bad_Name: [a DNS-1123 label"},
      {1, "Function", "shop", "Bad_Name", "error", "validation", "spec.InvokeStrategy.ExecutionStrategy.ExecutorType",
       "Unsupported type: turbo: [not a valid executor type]"},
      {1, "Function", "shop", "Bad_Name", "error", "validation", "spec.InvokeStrategy.ExecutionStrategy.MaxScale",
       "Invalid value: 1: [maximum scale must be greater or equal to minimum scale]"}}},
    // No namespace in the manifest: the function is in "default" and the rule is the task's.
    {"reference.yaml",
     {{2, "Function", "default", "borrower", "error", "validation", "spec.configmaps[0].namespace",
       "Invalid value: Default"},
      {2, "Function", "default", "borrower", "error", "reference", "spec.secrets[1].namespace",
       "function : borrower.default cannot reference a secret : api-key in namespace : vault"},
      {2, "Function", "default", "borrower", "error", "reference", "spec.configmaps[0].namespace",
       "function : borrower.default cannot reference a configmap : settings in namespace : Default"},
      {2, "Function", "default", "borrower", "error", "reference", "spec.package.packageref.namespace",
       "function : borrower.default cannot reference a package : shared-pkg in namespace : shop"}}},
    {"kinds.yaml",
     {{1, "Gadget", "shop", "g", "error", "decode", "kind", "Gadget is not a kind of korvane.io/v1"},
      {5, "Function", "shop", "future", "error", "decode", "apiVersion", "version v2 of korvane.io is not one"},
      {9, "Function", "", "nameless", "error", "decode", "apiVersion", "the object has no apiVersion or no kind"}}},
    // A syntax error ends the file, after the documents before it were checked.
    {"broken.yaml",
     {{1, "TimeTrigger", "shop", "nightly", "error", "validation", "spec.cron",
       "Invalid value: every night: [not a valid cron spec]"},
      {11, "", "", "", "error", "parse", "", "YAML: end of sequence flow not found"}}},
    {"broken.json", {{1, "", "", "", "error", "parse", "", "JSON: The JSON document has an improper structure"}}},
    // The field is the place in the object: a list's element by its index, an archive by its role.
    {"paths.yaml",
     {{3, "Function", "shop", "paths", "error", "validation", "spec.secrets[1].name", "Invalid value: Not_A_Name"},
      {16, "Package", "shop", "archives", "error", "validation", "spec.deployment.type", "Unsupported type: tarball"},
      {16, "Package", "shop", "archives", "error", "validation", "spec.deployment.checksum.type",
       "Unsupported type: md5"},
      {25, "HTTPTrigger", "shop", "hook", "error", "validation", "spec.functionref.name",
       "Invalid value: Bad_Function"}}},
    // Quantities and times are Kubernetes' values: text that is none is a decode error.
    {"values.yaml",
     {{2, "Function", "shop", "greedy", "error", "decode", "spec.resources.limits.cpu", "parsing quantity \"lots\""},
      {9, "Package", "shop", "dated", "error", "decode", "metadata.creationTimestamp",
       "parsing time \"yesterday\" as \"2006-01-02T15:04:05Z07:00\""}}},
};

class FindingFiles : public ::testing::TestWithParam<FindingRow> {};

TEST_P(FindingFiles, EveryFindingInOrder) {
  const FindingRow& row = GetParam();
  const std::string path = Fixture("findings/" + row.file);
  const Outcome r = RunPreflight({"-o", "json", path});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  const Json doc = ParseReport(r.out);
  ExpectMatchesSchema(doc);
  ExpectFindings(doc, path, row.findings);
  EXPECT_EQ(doc["counts"]["errors"], row.findings.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FindingFiles, ::testing::ValuesIn(kFindingRows), [](const auto& info) {
  std::string name = info.param.file;
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
});

TEST(PreflightFiles, TextGroupsFindingsPerObject) {
  const Outcome r = RunPreflight({Fixture("findings/validation.yaml")});
  EXPECT_EQ(r.status, 2);
  const std::string path = Fixture("findings/validation.yaml");
  EXPECT_EQ(
      r.out,
      path +
          ":1: Function shop/Bad_Name\n"
          "  error [validation] metadata.name: Invalid value: Bad_Name: [a DNS-1123 label must consist of "
          "lower case alphanumeric characters or '-', and must start and end with an alphanumeric character "
          "(e.g. 'my-name',  or '123-abc', regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')]\n"
          "  error [validation] spec.InvokeStrategy.ExecutionStrategy.ExecutorType: Unsupported type: turbo: [not a valid "
          "executor type]\n"
          "  error [validation] spec.InvokeStrategy.ExecutionStrategy.MaxScale: Invalid value: 1: [maximum scale must be greater "
          "or equal to minimum scale]\n"
          "1 object checked in 1 file: 3 errors, 0 warnings\n");
  // Not a terminal: no colour.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

  const Outcome quiet = RunPreflight({"-q", Fixture("findings")});
  EXPECT_EQ(quiet.status, 2);
  EXPECT_EQ(quiet.out, "10 objects checked in 8 files: 21 errors, 0 warnings\n");
}

// What the binary writes with its standard output on a real pseudo-terminal, with NO_COLOR set
// to `no_colour` (unset when null).
std::string RunOnTerminal(const std::vector<std::string>& args, const char* no_colour) {
  return testutil::RunOnTerminal(VANTRELL_PREFLIGHT_PATH, args, 1,
                                 {"TERM=xterm", no_colour ? std::string("NO_COLOR=") + no_colour : "NO_COLOR"})
      .out;
}

TEST(PreflightFiles, ColourOnlyOnATerminal) {
  const std::string path = Fixture("findings/kinds.yaml");
  const std::string coloured = RunOnTerminal({path}, nullptr);
  EXPECT_TRUE(coloured.starts_with("\x1b[1m" + path + ":1: Gadget shop/g\x1b[0m\n")) << coloured;
  EXPECT_NE(coloured.find("  \x1b[31merror\x1b[0m [decode] kind: Gadget is not a kind of korvane.io/v1\n"),
            std::string::npos)
      << coloured;
  // NO_COLOR, as its convention asks, even on a terminal.
  const std::string plain = RunOnTerminal({path}, "1");
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_TRUE(plain.starts_with(path + ":1: Gadget shop/g\n")) << plain;
}

TEST(PreflightFiles, NamespaceOptionPlacesObjectsWithoutOne) {
  // In "shop", the function's references to "default" are the foreign ones.
  const Outcome r = RunPreflight({"-o", "json", "--namespace", "shop", Fixture("findings/reference.yaml")});
  EXPECT_EQ(r.status, 2);
  const Json doc = ParseReport(r.out);
  std::vector<std::string> messages;
  for (const Json& f : doc["objects"][0]["findings"])
    if (f["check"] == "reference") messages.push_back(f["message"]);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "function : borrower.shop cannot reference a secret : db in namespace : default",
                          "function : borrower.shop cannot reference a secret : api-key in namespace : vault",
                          "function : borrower.shop cannot reference a configmap : settings in namespace : Default",
                      }));
  EXPECT_EQ(doc["objects"][0]["namespace"], "shop");
}

TEST(PreflightFiles, StandardInput) {
  // YAML as `helm template ... | vantrell-preflight -` gives it, and JSON.
  const Outcome yaml = RunPreflight({"-"}, {}, Fixture("clean/platform.yaml"));
  EXPECT_EQ(yaml.status, 0) << yaml.out << yaml.err;
  EXPECT_EQ(yaml.out, "3 objects checked in 1 file: 0 errors, 0 warnings; 1 object of other groups skipped\n");

  const Outcome json = RunPreflight({"-o", "json", "-"}, {}, Fixture("findings/decode.yaml"));
  EXPECT_EQ(json.status, 2);
  ExpectFindings(ParseReport(json.out), "-",
                 {{1, "Function", "shop", "typed", "error", "decode", "spec.secrets", "expected array, got string"},
                  {9, "Environment", "shop", "env", "error", "decode", "spec.poolsize",
                   "expected number, got string"}});

  const Outcome list = RunPreflight({"-q", "-"}, {}, Fixture("clean/nested/triggers.json"));
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "2 objects checked in 1 file: 0 errors, 0 warnings\n");
}

// Standard input streams as a file does: a stream longer than what is read first to tell its
// format (64 KiB) and than one piece of JSON (1 MiB) gives the same report, lines included, as
// the same bytes given as a file.
TEST(PreflightFiles, LongStandardInputAsAFile) {
  testutil::TempDir dir("preflight-stdin");
  ASSERT_TRUE(dir.ok());
  // Packages of about 200 bytes; every 1000th has no status (a validation finding).
  std::string yaml, json = R"({"apiVersion":"v1","kind":"List","items":[)";
  for (int i = 0; i < 8000; ++i) {
    const std::string status = i % 1000 == 999 ? "" : "status: {buildstatus: none}\n";
    yaml += "---\napiVersion: korvane.io/v1\nkind: Package\nmetadata: {name: p" + std::to_string(i) +
            ", namespace: x}\nspec: {environment: {name: e, namespace: x}}\n" + status;
    json += std::string(i ? "," : "") + "\n" +
            R"({"apiVersion":"korvane.io/v1","kind":"Package","metadata":{"name":"p)" + std::to_string(i) +
            R"(","namespace":"x"},"spec":{"environment":{"name":"e","namespace":"x"}})" +
            (status.empty() ? "" : R"(,"status":{"buildstatus":"none"})") + "}";
  }
  json += "]}\n";
  ASSERT_GT(yaml.size(), size_t{1} << 20);
  ASSERT_GT(json.size(), size_t{1} << 20);
  for (const auto& [name, text] : {std::pair{"list.yaml", yaml}, std::pair{"list.json", json}}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    WriteFile(path, text);
    const Outcome piped = RunPreflight({"-o", "json", "-"}, {}, path);
    const Outcome file = RunPreflight({"-o", "json", path});
    EXPECT_EQ(piped.status, 2) << piped.err;
    EXPECT_EQ(file.status, 2) << file.err;
    Json a = ParseReport(piped.out), b = ParseReport(file.out);
    ASSERT_EQ(a["objects"].size(), 8u) << piped.out;
    EXPECT_EQ(a["counts"]["objects"], 8000);
    for (Json& o : a["objects"]) {
      EXPECT_EQ(o["file"], "-");
      o["file"] = path;
    }
    EXPECT_EQ(a, b);
  }
}

TEST(PreflightFiles, ListItemsCountWithTheirOwnLines) {
  testutil::TempDir dir("preflight-list");
  ASSERT_TRUE(dir.ok());
  // kubectl's layout: "kind: List" after the items; one bad item among good ones.
  WriteFile(dir.File("list.yaml"),
            "apiVersion: v1\n"
            "items:\n"
            "- apiVersion: korvane.io/v1\n"
            "  kind: HTTPTrigger\n"
            "  metadata: {name: a, namespace: shop}\n"
            "  spec: {method: GET, functionref: {type: name, name: hello}}\n"
            "- apiVersion: korvane.io/v1\n"
            "  kind: HTTPTrigger\n"
            "  metadata: {name: b, namespace: shop}\n"
            "  spec: {method: FETCH, functionref: {type: name, name: hello}}\n"
            "- apiVersion: v1\n"
            "  kind: Secret\n"
            "  metadata: {name: s, namespace: shop}\n"
            "kind: List\n"
            "metadata: {resourceVersion: \"\"}\n");
  WriteFile(
      dir.File("list.json"),
      "{\"kind\":\"List\",\"apiVersion\":\"v1\",\"items\":[\n"
      "{\"apiVersion\":\"korvane.io/v1\",\"kind\":\"Package\",\"metadata\":{\"name\":\"p\",\"namespace\":\"x\"},\n"
      " \"spec\":{\"environment\":{\"name\":\"e\",\"namespace\":\"x\"}},\"status\":{\"buildstatus\":\"none\"}},\n"
      "\n"
      "{\"apiVersion\":\"korvane.io/v1\",\"kind\":\"Package\",\"metadata\":{\"name\":\"q\",\"namespace\":\"x\"},\n"
      " \"spec\":{\"environment\":{\"name\":\"e\",\"namespace\":\"x\"}},\"status\":{\"buildstatus\":\"lost\"}}]}\n");
  const Outcome r = RunPreflight({"-o", "json", dir.path()});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  const Json doc = ParseReport(r.out);
  ExpectMatchesSchema(doc);
  EXPECT_EQ(doc["checked"], Json::parse(R"({"HTTPTrigger":2,"Package":2})"));
  EXPECT_EQ(doc["skipped"], Json::parse(R"([{"apiVersion":"v1","kind":"Secret","count":1}])"));
  ASSERT_EQ(doc["objects"].size(), 2u);
  EXPECT_EQ(doc["objects"][0]["file"], dir.File("list.json"));
  EXPECT_EQ(doc["objects"][0]["line"], 5);
  EXPECT_EQ(doc["objects"][0]["name"], "q");
  EXPECT_EQ(doc["objects"][1]["file"], dir.File("list.yaml"));
  EXPECT_EQ(doc["objects"][1]["line"], 7);
  EXPECT_EQ(doc["objects"][1]["name"], "b");
  EXPECT_EQ(doc["objects"][1]["findings"][0]["field"], "spec.method");
}

// A JSON list longer than the pieces the file is read in: every item's line is its own, also
// for items that straddle two pieces or span several lines.
TEST(PreflightFiles, JsonListLinesAcrossReadPieces) {
  testutil::TempDir dir("preflight-lines");
  ASSERT_TRUE(dir.ok());
  std::string text = "{\"apiVersion\":\"v1\",\"kind\":\"List\",\"items\":[\n";
  std::vector<int> lines;
  std::vector<size_t> starts;  // each item's offset
  int line = 2;
  for (int i = 0; i < 1500; ++i) {
    if (i > 0) text += ",\n", ++line;
    lines.push_back(line);
    starts.push_back(text.size());
    const std::string pad(700 + (i * 37) % 400, 'x');
    // Each item over six lines, one member a line.
    text +=
        "{\"apiVersion\":\"korvane.io/v1\",\n\"kind\":\"Package\",\n\"metadata\":{\"name\":\"p" + std::to_string(i) +
        "\",\"namespace\":\"x\",\"annotations\":{\"pad\":\"" + pad +
        "\"}},\n\"spec\":{\"environment\":{\"name\":\"e\",\"namespace\":\"x\"}},\n\"status\":{\"buildstatus\":\"lost\"}\n}";
    line += 5;
  }
  // The items across the two boundaries between pieces have line feeds before the boundary.
  for (size_t boundary : {size_t{64} << 10, (size_t{64} << 10) + (size_t{1} << 20)}) {
    size_t k = 0;
    while (k + 1 < starts.size() && starts[k + 1] <= boundary) ++k;
    ASSERT_NE(text.substr(starts[k], boundary - starts[k]).find('\n'), std::string::npos) << boundary;
  }
  text += "]}\n";
  ASSERT_GT(text.size(), size_t{1} << 20);  // past the first two pieces (64 KiB, then 1 MiB)
  WriteFile(dir.File("long.json"), text);
  const Outcome r = RunPreflight({"-o", "json", dir.File("long.json")});
  EXPECT_EQ(r.status, 2) << r.err;
  const Json doc = ParseReport(r.out);
  ASSERT_EQ(doc["objects"].size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(doc["objects"][i]["name"], "p" + std::to_string(i));
    EXPECT_EQ(doc["objects"][i]["line"], lines[i]) << "item " << i;
  }
}

// A broken file of each sort beside a good one: each gives its own error and the rest is
// checked; nothing crashes.
TEST(PreflightFiles, BrokenFilesAmongGoodOnes) {
  testutil::TempDir dir("preflight-broken");
  ASSERT_TRUE(dir.ok());
  WriteFile(dir.File("a-good.yaml"), ReadFile(Fixture("clean/platform.yaml")));
  static constexpr char kElf[] =
      "\x7f"
      "ELF\x02\x01\x01\0\0\0\0garbage";
  WriteFile(dir.File("binary.yaml"), std::string(kElf, sizeof kElf - 1));
  WriteFile(dir.File("broken.json"), "{\"apiVersion\": \"korvane.io/v1\", \"kind\": ");
  WriteFile(dir.File("deep.yaml"), std::string(100000, '[') + std::string(100000, ']') + "\n");
  WriteFile(dir.File("deep.json"), "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
  // A billion laughs: ten aliases per level, nine levels (10^9 copies if expanded).
  std::string bomb = "apiVersion: korvane.io/v1\nkind: Function\nmetadata: {name: lol}\nspec:\n  a0: &a0 \"lol\"\n";
  for (int level = 1; level < 10; ++level) {
    bomb += "  a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ",*a" : "*a") + std::to_string(level - 1);
    bomb += "]\n";
  }
  bomb +=
      "---\napiVersion: korvane.io/v1\nkind: Package\nmetadata: {name: after-the-bomb, namespace: x}\n"
      "spec: {environment: {name: e, namespace: x}}\nstatus: {buildstatus: none}\n";
  WriteFile(dir.File("bomb.yaml"), bomb);
  // One object larger than the reader takes (64 MiB).
  WriteFile(dir.File("huge.json"),
            "{\"apiVersion\":\"korvane.io/v1\",\"kind\":\"Function\",\"metadata\":{\"name\":\"big\"},"
            "\"spec\":{\"pad\":\"" +
                std::string(size_t{65} << 20, 'x') + "\"}}");

  const Outcome r = RunPreflight({"-o", "json", dir.path()});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "");
  const Json doc = ParseReport(r.out);
  ExpectMatchesSchema(doc);
  EXPECT_EQ(doc["counts"]["files"], 7);
  // The good file's three objects and the package after the bomb.
  EXPECT_EQ(doc["counts"]["objects"], 4);
  EXPECT_EQ(doc["checked"]["Package"], 2);

  std::vector<std::tuple<std::string, std::string, std::string>> faults;  // (file, check, message start)
  for (const Json& o : doc["objects"])
    for (const Json& f : o["findings"])
      faults.emplace_back(o["file"].get<std::string>().substr(dir.path().size() + 1), f["check"], f["message"]);
  ASSERT_EQ(faults.size(), 6u) << doc["objects"].dump(2);
  auto expect = [&](size_t i, const std::string& file, const std::string& check, const std::string& start) {
    EXPECT_EQ(std::get<0>(faults[i]), file);
    EXPECT_EQ(std::get<1>(faults[i]), check);
    EXPECT_TRUE(std::get<2>(faults[i]).starts_with(start)) << std::get<2>(faults[i]);
  };
  expect(0, "binary.yaml", "parse", "a binary file (it holds a NUL byte), not YAML or JSON text");
  expect(1, "bomb.yaml", "parse", "YAML: anchors and aliases expand to more than 16 MiB");
  expect(2, "broken.json", "parse", "JSON: ");
  expect(3, "deep.json", "parse", "JSON: ");
  expect(4, "deep.yaml", "parse", "YAML: ");
  expect(5, "huge.json", "parse", "JSON: an object is larger than 64 MiB");
}

// Inputs the fuzzer found: a list item that is not JSON inside (the reader must not hand it
// out as JSON), and a broken YAML stream on which the YAML parser starts a document at the same
// place forever (the run must end).
TEST(PreflightFiles, ReaderFaultsFoundByFuzzing) {
  testutil::TempDir dir("preflight-fuzzed");
  ASSERT_TRUE(dir.ok());
  WriteFile(
      dir.File("items.json"),
      R"({"kind":"FunctionList","items":[{"metadata":{"name" "a"}},{"apiVersion":"korvane.io/v1","kind":"Function","metadata":{"name":"b"}}]})");
  WriteFile(dir.File("loop.yaml"),
            std::string("{\"kinnctita\":{\"name\":\"a\"}},\"}},{\"me\xff\xff\xff\x01t\"name\":\"b\"}}]}"));
  const Outcome r = RunPreflight({"-o", "json", dir.path()});
  EXPECT_EQ(r.status, 2) << r.err;
  const Json doc = ParseReport(r.out);
  ExpectMatchesSchema(doc);
  std::vector<std::pair<std::string, std::string>> parse_faults;  // (file, message)
  for (const Json& o : doc["objects"])
    for (const Json& f : o["findings"])
      if (f["check"] == "parse")
        parse_faults.emplace_back(o["file"].get<std::string>().substr(dir.path().size() + 1), f["message"]);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"items.json",
       "JSON: The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc."},
      {"loop.yaml", "YAML: the text cannot be read on from here"}};
  EXPECT_EQ(parse_faults, want) << r.out;
  EXPECT_EQ(doc["counts"]["objects"], 0) << r.out;
}

// The YAML reader's own faults, each in one file: a bad byte is reported where it stands, after
// what comes before it was checked and after a syntax fault in front of it; lines follow every
// YAML line break; nesting and a single huge value end the file with their own message.
TEST(PreflightFiles, YamlTextFaultsWhereTheyStand) {
  // A Package without a status: one validation finding, on the line the object starts.
  auto package = [](const std::string& name, const std::string& nl = "\n") {
    return "apiVersion: korvane.io/v1" + nl + "kind: Package" + nl + "metadata: {name: " + name + ", namespace: x}" +
           nl + "spec: {environment: {name: e, namespace: x}}" + nl;
  };
  struct Row {
    std::string file, text;
    std::vector<std::tuple<int, std::string, std::string>> findings;  // (line, check, message start)
  };
  // UTF-16 text (little-endian, with its byte order mark) of `text`, which is ASCII.
  auto utf16 = [](const std::string& text) {
    std::string out = "\xff\xfe";
    for (char c : text) out += std::string{c, '\0'};
    return out;
  };
  const std::vector<Row> rows = {
      // UTF-16 is not read (the parser's lines would not be the file's): said at line 1, also for JSON.
      {"utf16.yaml",
       utf16(package("first") + "---\n" + package("second")),
       {{1, "parse", "the text is UTF-16 (it starts with a UTF-16 byte order mark); only UTF-8 is read"}}},
      {"utf16.json", utf16("{\"kind\": \"List\", \"items\": []}\n"), {{1, "parse", "the text is UTF-16"}}},
      {"utf8.yaml",
       package("first") + "---\n# caf\xe9\n" + package("second"),
       {{1, "validation", "Unsupported type"},
        {6, "parse", "YAML: the text holds bytes that are not UTF-8 (byte 0xe9 followed by 0x0a)"}}},
      {"control.yaml",
       package("first") + "---\n" + package("second") + "x: \x07\n" + package("third"),
       {{1, "validation", "Unsupported type"}, {10, "parse", "YAML: the text holds a control character (byte 0x07)"}}},
      {"syntax-first.yaml",
       package("first") + "---\na: 1\n  b: 2\n\xff\n",
       {{1, "validation", "Unsupported type"}, {7, "parse", "YAML: mapping values are not allowed in this context"}}},
      {"cr.yaml",
       package("first", "\r") + "---\r" + package("second", "\r\n"),
       {{1, "validation", "Unsupported type"}, {6, "validation", "Unsupported type"}}},
      {"deep.yaml",
       package("first") + "---\n" + std::string(513, '[') + std::string(513, ']') + "\n" + package("second"),
       {{1, "validation", "Unsupported type"}, {6, "parse", "YAML: collections nest deeper than 512 levels"}}},
      {"anchor.yaml",
       package("first") + "---\nspec: *nowhere\n" + package("second"),
       {{1, "validation", "Unsupported type"}, {6, "parse", "YAML: the referenced anchor is not defined"}}},
      // A plain scalar longer than an object may be (64 MiB): the reader stops before holding it.
      {"huge.yaml",
       package("first") + "---\nspec: " + std::string((size_t{64} << 20) + (1 << 20), 'x') + "\n",
       {{1, "validation", "Unsupported type"}, {6, "parse", "YAML: a value or comment is larger than 64 MiB"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    testutil::TempDir dir("preflight-yaml-text");
    ASSERT_TRUE(dir.ok());
    WriteFile(dir.File(row.file), row.text);
    const Outcome r = RunPreflight({"-o", "json", dir.File(row.file)});
    EXPECT_EQ(r.status, 2) << r.err;
    const Json doc = ParseReport(r.out);
    ExpectMatchesSchema(doc);
    std::vector<std::tuple<int, std::string, std::string>> got;
    for (const Json& o : doc["objects"])
      for (const Json& f : o["findings"]) got.emplace_back(o.value("line", 0), f["check"], f["message"]);
    ASSERT_EQ(got.size(), row.findings.size()) << doc["objects"].dump(2);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(std::get<0>(got[i]), std::get<0>(row.findings[i])) << i;
      EXPECT_EQ(std::get<1>(got[i]), std::get<1>(row.findings[i])) << i;
      EXPECT_TRUE(std::get<2>(got[i]).starts_with(std::get<2>(row.findings[i]))) << std::get<2>(got[i]);
    }
  }
}

TEST(PreflightFiles, ExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;  // standard error starts with it (empty: standard error is empty)
  };
  const std::vector<Case> cases = {
      {{Fixture("clean")}, 0, ""},
      {{"--strict", Fixture("clean")}, 0, ""},
      {{Fixture("findings/kinds.yaml")}, 2, ""},
      {{Fixture("clean"), Fixture("no-such-file.yaml")},
       1,
       "vantrell-preflight: cannot read " + Fixture("no-such-file.yaml") + ": No such file or directory\n"},
      {{"/dev/zero"}, 1, "vantrell-preflight: cannot read /dev/zero: not a regular file, directory or pipe\n"},
      {{"--bogus", Fixture("clean")}, 1, "vantrell-preflight: unknown option --bogus\n"},
      {{"-o", "yaml", Fixture("clean")},
       1,
       "vantrell-preflight: unknown output format \"yaml\" (text, json or junit)\n"},
      {{"--namespace"}, 1, "vantrell-preflight: option --namespace needs a value\n"},
      {{"--strict=yes", Fixture("clean")}, 1, "vantrell-preflight: option --strict takes no value\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunPreflight(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    if (c.err_start.empty()) EXPECT_EQ(r.err, "") << testing::PrintToString(c.args);
    else EXPECT_TRUE(r.err.starts_with(c.err_start)) << testing::PrintToString(c.args) << "\n" << r.err;
  }

  // An unreadable input is reported in the JSON too, and the rest is still checked.
  const Outcome j = RunPreflight({"-o", "json", Fixture("findings/kinds.yaml"), Fixture("missing")});
  EXPECT_EQ(j.status, 1);
  const Json doc = ParseReport(j.out);
  ExpectMatchesSchema(doc);
  EXPECT_EQ(doc["unreadable"][0]["input"], Fixture("missing"));
  EXPECT_EQ(doc["counts"]["errors"], 3);

  const Outcome help = RunPreflight({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Checks the platform's objects before an upgrade")) << help.out;
  const Outcome version = RunPreflight({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("{\"GitCommit\":") || version.out.starts_with("{\"BuildDate\":")) << version.out;
}

}  // namespace
}  // namespace vantrell::preflight_test
