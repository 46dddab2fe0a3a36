// The kind registrations applied by configureClient, a second MakeKorvaneClient, and WaitForCRDs.
#include <chrono>
#include <typeindex>

#include "crd/client.h"
#include "k8s/scheme.h"
#include "tests/crd/crd_harness.h"

namespace vantrell::crdtest {
namespace {

using namespace std::chrono_literals;
using emulator::Fault;

// Looks up each name in both directions, so a type bound to the wrong name fails even when the
// name itself resolves. The table has 20 rows: nine kinds, their nine list types and the two
// option types.
TEST_F(CrdTest, KindRegistrationsBindTheNineKindsAndTheirOptions) {
  const k8s::Scheme& scheme = k8s::ProcessScheme();
  struct Case {
    std::string kind;
    // typeid yields a std::type_info, which can't be copied; std::type_index wraps it so that it
    // can sit in a table row and be compared.
    std::type_index type;
  };
  const std::vector<Case> cases = {
      {"Function", typeid(v1::Function)},
      {"FunctionList", typeid(v1::FunctionList)},
      {"Environment", typeid(v1::Environment)},
      {"EnvironmentList", typeid(v1::EnvironmentList)},
      {"HTTPTrigger", typeid(v1::HTTPTrigger)},
      {"HTTPTriggerList", typeid(v1::HTTPTriggerList)},
      {"KubernetesWatchTrigger", typeid(v1::KubernetesWatchTrigger)},
      {"KubernetesWatchTriggerList", typeid(v1::KubernetesWatchTriggerList)},
      {"TimeTrigger", typeid(v1::TimeTrigger)},
      {"TimeTriggerList", typeid(v1::TimeTriggerList)},
      {"MessageQueueTrigger", typeid(v1::MessageQueueTrigger)},
      {"MessageQueueTriggerList", typeid(v1::MessageQueueTriggerList)},
      {"Package", typeid(v1::Package)},
      {"PackageList", typeid(v1::PackageList)},
      {"Recorder", typeid(v1::Recorder)},
      {"RecorderList", typeid(v1::RecorderList)},
      {"CanaryConfig", typeid(v1::CanaryConfig)},
      {"CanaryConfigList", typeid(v1::CanaryConfigList)},
      {"ListOptions", typeid(k8s::ListOptions)},
      {"DeleteOptions", typeid(k8s::DeleteOptions)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.kind);
    auto type = scheme.TypeFor({"korvane.io", "v1", tc.kind});
    // ASSERT rather than EXPECT, because the next line dereferences the result. A failure here
    // leaves the whole test, so the remaining rows are not checked.
    ASSERT_TRUE(type);
    EXPECT_EQ(*type, tc.type);
    auto gvk = scheme.KindFor(tc.type);
    ASSERT_TRUE(gvk);
    EXPECT_EQ(gvk->Kind, tc.kind);
  }
  EXPECT_FALSE(scheme.TypeFor({"korvane.io", "v1", "GetOptions"}));
  EXPECT_FALSE(scheme.TypeFor({"korvane.io", "v1", "WatchEvent"}));
  EXPECT_FALSE(scheme.TypeFor({"korvane.io", "v1", "Status"}));
  // This counts kinds, not registered names: nine entries, against the 20 names in the table.
  EXPECT_EQ(crd::kindRegistrations().size(), 9u);
}

TEST_F(CrdTest, SecondMakeKorvaneClientChangesNothingAndBothWork) {
  // Taken before the second client is made. An equal size afterwards shows that repeating the
  // registrations adds nothing to the process-wide scheme.
  const size_t registered = k8s::ProcessScheme().Size();
  crd::KorvaneClient second = MakeClient();
  ASSERT_NE(second.crdClient, nullptr);
  EXPECT_NE(second.crdClient, client_.crdClient);
  EXPECT_EQ(k8s::ProcessScheme().Size(), registered);

  v1::Package p;
  p.Metadata.Name = "pkg";
  // Written through one client and read through the other, so both must work and reach the same
  // server.
  ASSERT_TRUE(second.Packages("two")->Create(p));
  auto list = client_.Packages("two")->List({});
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_TRUE(list->Items);
  ASSERT_EQ(list->Items->size(), 1u);
  EXPECT_EQ(list->Items->at(0).Metadata.Name, "pkg");
  EXPECT_EQ(list->Items->at(0).TypeMeta.Kind, "Package");
}

TEST_F(CrdTest, WaitForCRDsWhenServedSendsOneList) {
  ASSERT_TRUE(client_.WaitForCRDs());
  // A pause of an hour would never end the test: success returns before any pause.
  ASSERT_TRUE(crd::waitForCRDs(client_.crdClient, std::chrono::hours(1), 0ms));
  const auto reqs = Requests();
  // One request from the member call and one from the free function; a retry in either would raise
  // the count.
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/apis/korvane.io/v1/namespaces/default/functions");
    EXPECT_EQ(r.query, "");
  }
}

// The same fixture with Served() answering false: the korvane.io resources stay unserved until a
// test calls InstallKorvaneCrds.
class UnservedCrdTest : public CrdTest {
 protected:
  bool Served() const override { return false; }
};

TEST_F(UnservedCrdTest, WaitForCRDsTimesOutWhenNeverServed) {
  struct Case {
    std::string name;
    std::chrono::milliseconds pause, limit;
    std::chrono::milliseconds stall;  // the first attempt takes this long
    size_t min_requests, max_requests;
  };
  const std::vector<Case> cases = {
      // The limit is tested after the pause, so even a zero limit allows the first attempt only.
      {"ZeroLimitOneAttempt", 1ms, 0ms, 0ms, 1, 1},
      {"RetriesUntilTheLimit", 1ms, 300ms, 0ms, 3, 1000},
      // An attempt longer than the limit is not cut short and is the last one.
      {"SlowAttemptIsTheLast", 1ms, 50ms, 400ms, 1, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    emu_->ClearRequests();
    if (tc.stall > 0ms)
      emu_->AddFault(Fault::Stall("GET", "/apis/korvane.io/v1/namespaces/default/functions", tc.stall));
    auto r = crd::waitForCRDs(client_.crdClient, tc.pause, tc.limit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "timeout waiting for CRDs");
    const auto reqs = Requests();
    EXPECT_GE(reqs.size(), tc.min_requests);
    EXPECT_LE(reqs.size(), tc.max_requests);
    for (const auto& req : reqs) EXPECT_EQ(req.path, "/apis/korvane.io/v1/namespaces/default/functions");
    EXPECT_EQ(emu_->PendingFaults(), 0u);
  }
}

TEST_F(UnservedCrdTest, WaitForCRDsSucceedsOnceTheResourceIsServed) {
  // Two failed attempts, then the resource answers.
  emu_->AddFault(Fault::StatusAnswer("GET", "/apis/korvane.io/v1/namespaces/default/functions", 503,
                                     "ServiceUnavailable", "not yet", 2));
  // The resource is served from here on, but the queued fault still answers the first two requests
  // with 503.
  emu_->InstallKorvaneCrds();
  ASSERT_TRUE(crd::waitForCRDs(client_.crdClient, 1ms, std::chrono::minutes(5)));
  // Two 503 answers and one success. The five minute limit is not waited out, since success
  // returns at once.
  EXPECT_EQ(Requests().size(), 3u);
}

}  // namespace
}  // namespace vantrell::crdtest
