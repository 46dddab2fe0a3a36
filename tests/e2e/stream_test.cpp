// The streamed reference check through the real binary: a list that fails part-way (connection
// cut, body cut short, compressed body cut short, an item that does not decode) is retried from
// the start, nothing found in a failed attempt is reported, and the final message after five
// failed attempts is the one a whole-list failure gives.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_harness.h"

namespace vantrell::e2e {
namespace {

// The platform's bindings, one function with a foreign package first in list order ("aaa"),
// and `local` functions of "shop" after it: a list long enough to be cut in its middle.
std::vector<Json> Cluster(size_t local, std::vector<Json> extra = {}) {
  std::vector<Json> all = PlatformClusterAdminBindings();
  all.push_back(FunctionObj("aaa", "first", {}, {}, "elsewhere", "pkg"));
  for (size_t i = 0; i < local; ++i) all.push_back(LocalFunction("shop", "fn-" + std::to_string(1000 + i)));
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

const std::string kOneForeignPackage =
    kVerifying + kRefusal +
    "1 error occurred:\n\t* function : first.aaa cannot reference a package : pkg in namespace : elsewhere\n\n\n";

struct CutCase {
  std::string name;
  bool gzip;
  Fault fault;
};

// Cut well inside the answer: after the first item (the offending one), before the last.
constexpr size_t kCutAt = 1500;

TEST(StreamedVerification, AttemptsThatFailPartWayAreRetriedAndReportNothing) {
  const std::vector<CutCase> cases = {
      {"ConnectionCut", false, Fault::CutBody("GET", kFunctionsAll, kCutAt, 2)},
      {"BodyCutShort", false, Fault::ShortBody("GET", kFunctionsAll, kCutAt, 2)},
      {"CompressedConnectionCut", true, Fault::CutBody("GET", kFunctionsAll, kCutAt / 3, 2)},
      {"CompressedBodyCutShort", true, Fault::ShortBody("GET", kFunctionsAll, kCutAt / 3, 2)},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto emu = StartCluster(Cluster(300), {.gzip_from_bytes = c.gzip ? 1024u : 0u});
    ASSERT_TRUE(emu);
    emu->AddFault(c.fault);
    const Outcome o = RunAgainst(*emu);
    // Two attempts cut part-way (each after the offending function was read), the third whole:
    // the offending reference is reported once, from the whole list only.
    EXPECT_EQ(o.requests, Seq({{Req("GET", kCrdGet, 200)}, Times(3, Req("GET", kFunctionsAll, 200))}));
    EXPECT_EQ(o.err, kOneForeignPackage);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.state, kUntouched);
    EXPECT_EQ(emu->PendingFaults(), 0u);
  }
}

TEST(StreamedVerification, FiveCutAttemptsEndWithTheLastError) {
  auto emu = StartCluster(Cluster(300));
  ASSERT_TRUE(emu);
  emu->AddFault(Fault::CutBody("GET", kFunctionsAll, kCutAt, 5));
  const Outcome o = RunAgainst(*emu);
  EXPECT_EQ(o.requests, Seq({{Req("GET", kCrdGet, 200)}, Times(5, Req("GET", kFunctionsAll, 200))}));
  const std::string start = kVerifying + "Error: Get \"" + emu->url() + kFunctionsAll + "\": transfer closed with ";
  const std::string end = " bytes remaining to read listing functions even after 5 retries\n";
  EXPECT_EQ(o.err.rfind(start, 0), 0u) << o.err;
  ASSERT_GT(o.err.size(), end.size());
  EXPECT_EQ(o.err.substr(o.err.size() - end.size()), end) << o.err;
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.state, kUntouched);
}

TEST(StreamedVerification, ItemThatDoesNotDecodeFailsEveryAttemptAndReportsNoReference) {
  Json bad = LocalFunction("mmm", "broken");  // second in list order, after the offending one
  bad["spec"]["secrets"] = "not a list";
  auto emu = StartCluster(Cluster(50, {bad}));
  ASSERT_TRUE(emu);
  const Outcome o = RunAgainst(*emu);
  EXPECT_EQ(o.requests, Seq({{Req("GET", kCrdGet, 200)}, Times(5, Req("GET", kFunctionsAll, 200))}));
  EXPECT_EQ(o.err, kVerifying +
                       "Error: decoding JSON: items[1].spec.secrets: expected array, got string listing functions "
                       "even after 5 retries\n");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.state, kUntouched);
}

}  // namespace
}  // namespace vantrell::e2e
