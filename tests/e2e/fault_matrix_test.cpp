// The migration under the faults real clusters produce, through the real binary: every request
// of a clean run, on a fresh, a half-granted, a half-revoked and a migrated cluster, answered
// 500, applied and then its connection reset before any answer byte, reset before it is
// applied, or the process killed while the request waits before or after being applied; then
// a clean run. After every faulted run each account still holds its cluster-admin binding or
// its role bindings and no binding lists a subject twice; a run that exits 0 has done all of
// the work, and one whose write failed does not exit 0; the clean run after it ends where a
// clean run on the untouched cluster ends. Two runs at once, in lock step through the emulator,
// end with each account listed exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "tests/e2e/e2e_harness.h"

namespace vantrell::e2e {
namespace {

using emulator::HeldRequest;
using namespace std::chrono_literals;

constexpr const char* kRbacGroup = "rbac.authorization.k8s.io";
constexpr const char* kPackageGetter = "package-getter-binding";
constexpr const char* kSecretGetter = "secret-configmap-getter-binding";

struct ClusterCase {
  std::string name;
  std::vector<Json> objects;
};

std::vector<ClusterCase> Clusters() {
  const Json pkg = PackageObj("default", "hello-pkg");
  const Json fullPackageGetter = RoleBindingObj(kPackageGetter, "package-getter", {kFetcherSubject, kBuilderSubject});
  const Json fullSecretGetter = RoleBindingObj(kSecretGetter, "secret-configmap-getter", {kFetcherSubject});
  return {
      {"Fresh", With({pkg})},
      // A run stopped after the first step: the fetcher is in the first binding only.
      {"HalfGranted", With({pkg, RoleBindingObj(kPackageGetter, "package-getter", {kFetcherSubject})})},
      // A run stopped during the removal: the builder's cluster-admin binding is gone.
      {"HalfRevoked",
       {ClusterAdminBinding("korvane-fetcher-crd", "korvane-fetcher", kFnNs), pkg, fullPackageGetter,
        fullSecretGetter}},
      {"Migrated", {pkg, fullPackageGetter, fullSecretGetter}},
  };
}

// What is wrong with the rights the cluster holds now: an account with neither its
// cluster-admin binding nor its role bindings, a role binding that lists a subject twice.
std::vector<std::string> RightsFaults(const Emulator& emu) {
  std::vector<std::string> out;
  auto lists = [&](const std::string& binding, const std::vector<std::string>& subject) {
    auto rb = emu.Get(kRbacGroup, "rolebindings", "default", binding);
    if (!rb || !rb->contains("subjects")) return false;
    for (const Json& s : (*rb)["subjects"])
      if (s.value("name", "") == subject[1] && s.value("namespace", "") == subject[2]) return true;
    return false;
  };
  auto admin = [&](const std::string& name) {
    return emu.Get(kRbacGroup, "clusterrolebindings", "", name).has_value();
  };
  for (const Json& rb : emu.List(kRbacGroup, "rolebindings")) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const Json& s : rb.value("subjects", Json::array())) {
      if (!seen.emplace(s.value("name", ""), s.value("namespace", "")).second)
        out.push_back(rb["metadata"].value("name", "") + " lists " + s.dump() + " twice");
    }
  }
  if (!admin("korvane-builder-crd") && !lists(kPackageGetter, kBuilderSubject))
    out.push_back("the builder account has no rights");
  if (!admin("korvane-fetcher-crd") &&
      !(lists(kPackageGetter, kFetcherSubject) && lists(kSecretGetter, kFetcherSubject)))
    out.push_back("the fetcher account has no rights");
  return out;
}

enum class FaultKind {
  kServerError,
  kAppliedThenReset,
  kResetBeforeApplying,
  kKilledBeforeApplying,
  kKilledAfterApplying
};

// The kinds by name (the tests take them so, so that their parameters print as text).
const std::vector<std::pair<std::string, FaultKind>> kKinds = {
    {"ServerError", FaultKind::kServerError},
    {"AppliedThenReset", FaultKind::kAppliedThenReset},
    {"ResetBeforeApplying", FaultKind::kResetBeforeApplying},
    {"KilledBeforeApplying", FaultKind::kKilledBeforeApplying},
    {"KilledAfterApplying", FaultKind::kKilledAfterApplying},
};

std::vector<std::string> KindNames() {
  std::vector<std::string> out;
  for (const auto& [name, kind] : kKinds) out.push_back(name);
  return out;
}

FaultKind KindNamed(const std::string& name) {
  for (const auto& [n, kind] : kKinds)
    if (n == name) return kind;
  ADD_FAILURE() << "no fault kind " << name;
  return FaultKind::kServerError;
}

// The tests take the cluster by name too.
std::vector<std::string> ClusterNames() {
  std::vector<std::string> out;
  for (const ClusterCase& c : Clusters()) out.push_back(c.name);
  return out;
}

ClusterCase ClusterNamed(const std::string& name) {
  for (ClusterCase& c : Clusters())
    if (c.name == name) return c;
  ADD_FAILURE() << "no cluster " << name;
  return {};
}

// The faulted run at request `k`: its exit status and the method of the request faulted.
struct Faulted {
  int exit_code = -1;
  std::string method;
  std::string err;
};

Faulted RunFaulted(Emulator& emu, FaultKind kind, int k) {
  Faulted f;
  switch (kind) {
    case FaultKind::kServerError:
    case FaultKind::kAppliedThenReset:
    case FaultKind::kResetBeforeApplying: {
      Fault fault = kind == FaultKind::kServerError
                        ? Fault::StatusAnswer("", "", 500, "InternalError", "etcdserver: leader changed")
                        : (kind == FaultKind::kAppliedThenReset ? Fault::ApplyThenDrop("", "") : Fault::Drop("", ""));
      emu.AddFault(Fault::Nth(k, fault));
      const Outcome o = RunAgainst(emu);
      f.exit_code = o.exit_code;
      f.err = o.err;
      const auto requests = emu.Requests();
      if (static_cast<size_t>(k) < requests.size()) f.method = requests[static_cast<size_t>(k)].method;
      EXPECT_EQ(emu.PendingFaults(), 0u) << "the run never made its request " << k;
      return f;
    }
    case FaultKind::kKilledBeforeApplying:
    case FaultKind::kKilledAfterApplying: {
      emu.AddFault(Fault::Nth(k, kind == FaultKind::kKilledBeforeApplying ? Fault::Hold("", "")
                                                                          : Fault::HoldApplied("", "")));
      emu.ClearRequests();
      Started run(emu);
      if (!run.ok()) return f;
      if (!emu.WaitForHeld(1, 60s)) {
        ADD_FAILURE() << "the run never made its request " << k << ": " << run.Err();
        return f;
      }
      const HeldRequest held = emu.Held().front();
      run.Kill();
      emu.DropHeld(held.id);
      f.exit_code = run.exit_code();
      f.method = held.method;
      f.err = run.Err();
      return f;
    }
  }
  return f;
}

class FaultMatrix : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(FaultMatrix, EveryRequestFaultedThenACleanRun) {
  const ClusterCase cluster = ClusterNamed(std::get<0>(GetParam()));
  const FaultKind kind = KindNamed(std::get<1>(GetParam()));
  // The clean run: the requests to fault and the state every run must end in.
  auto reference = StartCluster(cluster.objects);
  ASSERT_TRUE(reference);
  const Outcome clean = RunAgainst(*reference);
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  ASSERT_EQ(RightsFaults(*reference), std::vector<std::string>{});
  const std::vector<std::string> migrated = clean.state;

  for (size_t k = 0; k < clean.requests.size(); ++k) {
    SCOPED_TRACE("request " + std::to_string(k) + ": " + clean.requests[k]);
    auto emu = StartCluster(cluster.objects);
    ASSERT_TRUE(emu);
    const Faulted faulted = RunFaulted(*emu, kind, static_cast<int>(k));
    SCOPED_TRACE(faulted.err);
    EXPECT_EQ(RightsFaults(*emu), std::vector<std::string>{});
    // A run that says it is done has done all of it.
    if (faulted.exit_code == 0) {
      EXPECT_EQ(ClusterState(*emu), migrated);
    }
    // A create or patch that failed is never passed over (the task retries only its deletes
    // and reads).
    const bool write = faulted.method == "POST" || faulted.method == "PATCH" || faulted.method == "PUT";
    const bool killed = kind == FaultKind::kKilledBeforeApplying || kind == FaultKind::kKilledAfterApplying;
    if (write && !killed) {
      EXPECT_EQ(faulted.exit_code, 1);
    }
    if (killed) {
      EXPECT_EQ(faulted.exit_code, 128 + 9);
    }

    const Outcome after = RunAgainst(*emu);
    EXPECT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(after.state, migrated);
    EXPECT_EQ(RightsFaults(*emu), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Clusters, FaultMatrix,
                         ::testing::Combine(::testing::ValuesIn(ClusterNames()), ::testing::ValuesIn(KindNames())),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param); });

// Two runs at once (an operator's by hand beside the hook's), every request of both held by
// the emulator and let go in lock step: while either run has a read waiting, the reads go
// first, so that each run reads what the other has not yet written; two writes go one at a
// time, the two runs taking turns.
class TwoRunsAtOnce : public ::testing::TestWithParam<std::string> {};

TEST_P(TwoRunsAtOnce, InLockStepEachAccountEndsListedOnce) {
  const ClusterCase c = ClusterNamed(GetParam());
  auto reference = StartCluster(c.objects);
  ASSERT_TRUE(reference);
  const Outcome clean = RunAgainst(*reference);
  ASSERT_EQ(clean.exit_code, 0) << clean.err;

  auto emu = StartCluster(c.objects);
  ASSERT_TRUE(emu);
  emu->AddToken("operator-token", "operator");
  emu->AddToken("hook-token", "hook");
  emu->AddFault(Fault::Hold("", "", 1000));
  Started op(*emu, "operator-token");
  Started hook(*emu, "hook-token");
  ASSERT_TRUE(op.ok() && hook.ok());

  bool op_turn = true;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!(op.Ended() && hook.Ended())) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the runs did not end";
    std::optional<HeldRequest> op_held, hook_held;
    for (const HeldRequest& h : emu->Held()) {
      if (h.identity == "operator") op_held = h;
      if (h.identity == "hook") hook_held = h;
    }
    // Every run still running must be waiting with a request before one is let go.
    if ((!op_held && !op.Ended()) || (!hook_held && !hook.Ended()) || (!op_held && !hook_held)) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    const bool op_reads = op_held && op_held->method == "GET";
    const bool hook_reads = hook_held && hook_held->method == "GET";
    if (op_reads || hook_reads) {
      if (op_reads) emu->Release(op_held->id);
      if (hook_reads) emu->Release(hook_held->id);
    } else if (op_held && hook_held) {
      emu->Release(op_turn ? op_held->id : hook_held->id);
      op_turn = !op_turn;
    } else {
      emu->Release(op_held ? op_held->id : hook_held->id);
    }
    // Wait for the released request to be answered before looking again.
    std::this_thread::sleep_for(1ms);
  }
  const std::string logs = op.Err() + hook.Err();
  EXPECT_EQ(op.exit_code(), 0) << op.Err();
  EXPECT_EQ(hook.exit_code(), 0) << hook.Err();
  EXPECT_EQ(ClusterState(*emu), clean.state) << logs;
  EXPECT_EQ(RightsFaults(*emu), std::vector<std::string>{});
  // Where a run patches, the race was played: a patch of one run met the other's write.
  if (std::find_if(clean.requests.begin(), clean.requests.end(),
                   [](const std::string& r) { return r.starts_with("PATCH "); }) != clean.requests.end()) {
    EXPECT_NE(logs.find("Conflict reported on patch of rolebinding"), std::string::npos) << logs;
  }
}

INSTANTIATE_TEST_SUITE_P(Clusters, TwoRunsAtOnce, ::testing::ValuesIn(ClusterNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vantrell::e2e
