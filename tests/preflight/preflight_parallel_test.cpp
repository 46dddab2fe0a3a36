// vantrell-preflight with several checking threads, through the real binary: whatever the
// number of threads (-j), the output, standard error and exit status are those of the check on
// one thread, on the fixture trees, on standard input and on a large generated tree with
// findings scattered through it (broken files among good ones, objects large enough to be
// checked on the reading thread, a list item that is not JSON).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/preflight/preflight_harness.h"

namespace vantrell::preflight_test {
namespace {

const std::vector<std::string> kJobs = {"2", "3", "8"};

// Runs `args` with -j 1, then with each of kJobs and with no -j at all (the default): every
// run gives what the first gave. Returns the first run.
Outcome ExpectSameWithAnyJobs(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null") {
  std::vector<std::string> one = {"-j", "1"};
  one.insert(one.end(), args.begin(), args.end());
  const Outcome base = RunPreflight(one, {}, stdin_path);
  std::vector<std::vector<std::string>> variants;
  for (const std::string& j : kJobs) {
    std::vector<std::string> v = {"--jobs=" + j};
    v.insert(v.end(), args.begin(), args.end());
    variants.push_back(v);
  }
  variants.push_back(args);
  for (const auto& v : variants) {
    const Outcome r = RunPreflight(v, {}, stdin_path);
    const std::string what = testing::PrintToString(v);
    EXPECT_EQ(r.status, base.status) << what;
    EXPECT_EQ(r.err, base.err) << what;
    EXPECT_TRUE(r.out == base.out) << what << ": the output differs from -j 1's (" << r.out.size() << " against "
                                   << base.out.size() << " bytes)";
  }
  return base;
}

TEST(PreflightJobs, FixtureTreesGiveTheSameOutput) {
  const std::vector<std::vector<std::string>> cases = {
      {Fixture("clean")},
      {Fixture("findings")},
      {"-o", "json", Fixture("findings"), Fixture("clean")},
      {"-q", Fixture("clean"), Fixture("findings")},
      {"-o", "json", Fixture("findings/kinds.yaml"), Fixture("missing")},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome base = ExpectSameWithAnyJobs(args);
    EXPECT_NE(base.out, "");
  }
}

// A function of `ns` that passes every rule, on one line of JSON; `fault` breaks it one way.
enum class Fault { kNone, kBadName, kForeignSecret, kBadQuantity, kOtherGroup, kUnknownKind, kHuge };

std::string FunctionJson(size_t i, Fault fault) {
  const std::string n = std::to_string(i);
  std::string name = "fn-" + n;
  std::string api = "korvane.io/v1", kind = "Function", secret_ns = "shop", cpu = "100m", pad;
  switch (fault) {
    case Fault::kNone: break;
    case Fault::kBadName: name = "Bad_Name-" + n; break;
    case Fault::kForeignSecret: secret_ns = "vault"; break;
    case Fault::kBadQuantity: cpu = "lots"; break;
    case Fault::kOtherGroup: api = "apps/v1", kind = "Deployment"; break;
    case Fault::kUnknownKind: kind = "Gadget"; break;
    // Over the 1 MiB that worker threads take: checked on the reading thread, in its turn.
    case Fault::kHuge: name = "Huge_" + n, pad = std::string((size_t{1} << 20) + 4096, 'x'); break;
  }
  return "{\"apiVersion\":\"" + api + "\",\"kind\":\"" + kind + "\",\"metadata\":{\"name\":\"" + name +
         "\",\"namespace\":\"shop\",\"annotations\":{\"pad\":\"" + pad +
         "\"}},\"spec\":{\"environment\":{\"namespace\":\"shop\",\"name\":\"nodejs\"},"
         "\"package\":{\"packageref\":{\"namespace\":\"shop\",\"name\":\"p\"}},"
         "\"secrets\":[{\"namespace\":\"" +
         secret_ns + "\",\"name\":\"s-" + n +
         "\"}],"
         "\"configmaps\":[{\"namespace\":\"shop\",\"name\":\"c\"}],"
         "\"resources\":{\"limits\":{\"cpu\":\"" +
         cpu +
         "\"}},"
         "\"InvokeStrategy\":{\"StrategyType\":\"execution\",\"ExecutionStrategy\":{\"ExecutorType\":\"poolmgr\","
         "\"MinScale\":0,\"MaxScale\":1,\"TargetCPUPercent\":80}}}}";
}

// The fault of the i-th object of a generated file: findings at scattered, irregular places.
Fault FaultAt(size_t i) {
  if (i == 1000 || i == 1001 || i == 5000) return Fault::kHuge;
  if (i % 97 == 13) return Fault::kBadName;
  if (i % 131 == 7) return Fault::kForeignSecret;
  if (i % 173 == 50) return Fault::kBadQuantity;
  if (i % 211 == 3) return Fault::kOtherGroup;
  if (i % 997 == 600) return Fault::kUnknownKind;
  return Fault::kNone;
}

// The number of error findings the fault gives (kHuge's name breaks the name rule once).
size_t ErrorsOf(Fault f) { return f == Fault::kNone || f == Fault::kOtherGroup ? 0 : 1; }

struct Generated {
  std::string text;
  size_t checked = 0, skipped = 0, errors = 0;
};

// A FunctionList of `count` items, one a line; the item `not_json` (if any) is not JSON
// inside, which ends the list's reading there.
Generated JsonList(size_t count, size_t not_json = SIZE_MAX) {
  Generated g;
  g.text = "{\"apiVersion\":\"korvane.io/v1\",\"kind\":\"FunctionList\",\"items\":[\n";
  for (size_t i = 0; i < count; ++i) {
    if (i == not_json) {
      g.text += "{\"metadata\":{\"name\" \"a\"}},\n";
      continue;
    }
    const Fault f = FaultAt(i);
    g.text += FunctionJson(i, f);
    g.text += i + 1 < count ? ",\n" : "\n";
    g.checked += f != Fault::kOtherGroup && f != Fault::kUnknownKind;
    g.skipped += f == Fault::kOtherGroup;
    g.errors += ErrorsOf(f);
  }
  g.text += "]}\n";
  return g;
}

// A YAML stream of `count` documents (JSON is YAML), with a List of three among them.
Generated YamlStream(size_t count) {
  Generated g;
  for (size_t i = 0; i < count; ++i) {
    const Fault f = FaultAt(i) == Fault::kHuge ? Fault::kBadName : FaultAt(i);
    g.text += "---\n" + FunctionJson(i, f) + "\n";
    g.checked += f != Fault::kOtherGroup && f != Fault::kUnknownKind;
    g.skipped += f == Fault::kOtherGroup;
    g.errors += ErrorsOf(f);
    if (i == count / 2) {
      g.text += "---\napiVersion: v1\nkind: List\nitems:\n";
      for (size_t k = 0; k < 3; ++k)
        g.text += "- " + FunctionJson(100000 + k, k == 1 ? Fault::kBadName : Fault::kNone) + "\n";
      g.checked += 3;
      g.errors += 1;
    }
  }
  return g;
}

TEST(PreflightJobs, LargeTreeWithScatteredFindings) {
  testutil::TempDir dir("preflight-jobs");
  ASSERT_TRUE(dir.ok());
  const Generated list = JsonList(6000);
  const Generated stream = YamlStream(1500);
  WriteFile(dir.File("a-list.json"), list.text);
  WriteFile(dir.File("b-stream.yaml"), stream.text);
  // Broken files between the large ones, and a list that ends at an item that is not JSON.
  WriteFile(dir.File("c-broken.json"), "{\"apiVersion\": \"korvane.io/v1\", \"kind\": ");
  static constexpr char kElf[] =
      "\x7f"
      "ELF\x02\x01\x01\0\0\0\0garbage";
  WriteFile(dir.File("d-binary.yaml"), std::string(kElf, sizeof kElf - 1));
  WriteFile(dir.File("e-cut.json"), JsonList(3000, 2500).text);
  const size_t third = stream.text.find("---\n", stream.text.size() / 3);
  WriteFile(dir.File("f-broken.yaml"),
            stream.text.substr(0, third) + "---\nkind: [unclosed\n" + stream.text.substr(third));
  WriteFile(dir.File("g-list.json"), list.text);

  const Outcome text = ExpectSameWithAnyJobs({dir.path()});
  EXPECT_EQ(text.status, 2) << text.err;
  const Outcome json = ExpectSameWithAnyJobs({"-o", "json", dir.path()});
  ASSERT_EQ(json.status, 2) << json.err;
  const Json doc = ParseReport(json.out);
  ExpectMatchesSchema(doc);

  // Not an empty agreement: the two whole lists and the whole stream are in it, in reading
  // order, and so are the faults of the broken files.
  EXPECT_EQ(doc["counts"]["files"], 7);
  EXPECT_GE(doc["counts"]["objects"].get<size_t>(), 2 * list.checked + stream.checked);
  EXPECT_GE(doc["counts"]["errors"].get<size_t>(), 2 * list.errors + stream.errors + 4);
  std::string last_file;
  int last_line = 0;
  size_t parse_faults = 0, huge = 0;
  for (const Json& o : doc["objects"]) {
    const std::string file = o["file"];
    const int line = o.value("line", 0);  // left out for a fault of the whole file
    if (file == last_file) EXPECT_GT(line, last_line) << file;
    else EXPECT_GT(file, last_file);
    last_file = file, last_line = line;
    for (const Json& f : o["findings"]) parse_faults += f["check"] == "parse";
    huge += o["name"].get<std::string>().starts_with("Huge_");
  }
  EXPECT_EQ(parse_faults, 4u);  // c-broken.json, d-binary.yaml, e-cut.json, f-broken.yaml
  EXPECT_EQ(huge, 8u);          // three in each of the two lists, two before the cut

  // Standard input: the list and the stream.
  const Outcome json_in = ExpectSameWithAnyJobs({"-o", "json", "-"}, dir.File("a-list.json"));
  EXPECT_EQ(ParseReport(json_in.out)["counts"]["errors"], list.errors);
  const Outcome yaml_in = ExpectSameWithAnyJobs({"-"}, dir.File("b-stream.yaml"));
  EXPECT_EQ(yaml_in.status, 2);
}

TEST(PreflightJobs, JobsOption) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-j4", Fixture("clean")}, 0, ""},
      {{"-qj", "2", Fixture("clean")}, 0, ""},
      {{"--jobs", "64", Fixture("clean")}, 0, ""},
      {{"-j", "0", Fixture("clean")}, 1, "vantrell-preflight: option --jobs takes a number from 1 to 64, not \"0\"\n"},
      {{"--jobs=65", Fixture("clean")},
       1,
       "vantrell-preflight: option --jobs takes a number from 1 to 64, not \"65\"\n"},
      {{"-j", "two", Fixture("clean")},
       1,
       "vantrell-preflight: option --jobs takes a number from 1 to 64, not \"two\"\n"},
      {{"--jobs="}, 1, "vantrell-preflight: option --jobs takes a number from 1 to 64, not \"\"\n"},
      {{"-j"}, 1, "vantrell-preflight: option -j needs a value\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunPreflight(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << testing::PrintToString(c.args) << "\n" << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace vantrell::preflight_test
