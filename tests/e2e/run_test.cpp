// Whole runs of the task: a fresh cluster, then the same cluster again once migrated (the
// second run writes nothing and still succeeds), on a server that serves the v1beta1 group
// versions and on one that does not (the client layer falls back to v1).
#include <gtest/gtest.h>

#include "tests/e2e/e2e_harness.h"

namespace vantrell::e2e {
namespace {

// One server setup with the exact, ordered requests that each of its two runs must send, answer
// status included. Expected output and final bindings are not fields, because the test demands the
// same ones from both setups.
struct WholeRunCase {
  std::string name;
  bool serve_v1beta1;
  std::vector<std::string> first_requests;
  std::vector<std::string> second_requests;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WholeRunCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const WholeRunCase& c, std::ostream* os) { *os << c.name; }

// The RBAC and API-extensions paths of group version `gv` ("v1beta1" or "v1").
std::string Rbac(const std::string& gv, const std::string& rest) {
  // `rest` brings its own leading slash: "v1" with "/clusterrolebindings/x" gives
  // "/apis/rbac.authorization.k8s.io/v1/clusterrolebindings/x".
  return "/apis/rbac.authorization.k8s.io/" + gv + rest;
}
std::string Crd(const std::string& gv) {
  return "/apis/apiextensions.k8s.io/" + gv + "/customresourcedefinitions/functions.korvane.io";
}

// The fresh run's requests of the set-up, and the migrated run's, on group version `gv`. The
// set-up comes before the removal of the cluster-admin bindings.
std::vector<std::string> FreshSetup(const std::string& gv) {
  const std::string pkg = Rbac(gv, "/namespaces/default/rolebindings/package-getter-binding");
  const std::string sec = Rbac(gv, "/namespaces/default/rolebindings/secret-configmap-getter-binding");
  const std::string coll = Rbac(gv, "/namespaces/default/rolebindings");
  return {Req("GET", pkg, 404),   Req("POST", coll, 201), Req("GET", pkg, 200),
          Req("PATCH", pkg, 200), Req("GET", sec, 404),   Req("POST", coll, 201)};
}
std::vector<std::string> MigratedSetup(const std::string& gv) {
  const std::string pkg = Rbac(gv, "/namespaces/default/rolebindings/package-getter-binding");
  const std::string sec = Rbac(gv, "/namespaces/default/rolebindings/secret-configmap-getter-binding");
  return {Req("GET", pkg, 200), Req("GET", pkg, 200), Req("GET", sec, 200)};
}

std::vector<WholeRunCase> Cases() {
  const std::string builder = "/clusterrolebindings/korvane-builder-crd";
  const std::string fetcher = "/clusterrolebindings/korvane-fetcher-crd";
  const std::string pkg = "/namespaces/default/rolebindings/package-getter-binding";
  const std::string list = kFunctionsAll;
  const std::vector<std::string> served = {Req("GET", Crd("v1beta1"), 200), Req("GET", list, 200),
                                           Req("GET", kPackagesDefault, 200)};
  // The set-up's first request finds out that the RBAC v1beta1 is not served.
  auto unserved = [&](int status) {
    return std::vector<std::string>{Req("GET", Crd("v1beta1"), 404),
                                    Req("GET", Crd("v1"), 200),
                                    Req("GET", list, 200),
                                    Req("GET", kPackagesDefault, 200),
                                    Req("GET", Rbac("v1beta1", pkg), 404),
                                    Req("GET", Rbac("v1", pkg), status)};
  };
  auto drop_first = [](std::vector<std::string> v) {
    v.erase(v.begin());
    return v;
  };
  return {
      {"V1beta1Served", true,
       Seq({served,
            FreshSetup("v1beta1"),
            {Req("DELETE", Rbac("v1beta1", builder), 200), Req("DELETE", Rbac("v1beta1", fetcher), 200)}}),
       Seq({served,
            MigratedSetup("v1beta1"),
            {Req("DELETE", Rbac("v1beta1", builder), 404), Req("DELETE", Rbac("v1beta1", fetcher), 404)}})},
      // Each run finds out once that v1beta1 is not served, per clientset, then stays on v1.
      {"V1beta1NotServed", false,
       Seq({unserved(404),
            drop_first(FreshSetup("v1")),
            {Req("DELETE", Rbac("v1", builder), 200), Req("DELETE", Rbac("v1", fetcher), 200)}}),
       Seq({unserved(200),
            drop_first(MigratedSetup("v1")),
            {Req("DELETE", Rbac("v1", builder), 404), Req("DELETE", Rbac("v1", fetcher), 404)}})},
  };
}

class WholeRun : public ::testing::TestWithParam<WholeRunCase> {};

TEST_P(WholeRun, FreshClusterThenAlreadyMigrated) {
  const WholeRunCase& c = GetParam();
  std::vector<Json> objects = PlatformClusterAdminBindings();
  for (Json o :
       {PackageObj("default", "hello-pkg"), LocalFunction("default", "hello"), PackageObj("shop", "checkout-pkg"),
        LocalFunction("shop", "checkout"), LocalFunction("reports", "nightly")}) {
    objects.push_back(std::move(o));
  }
  auto emu = StartCluster(objects, {.serve_v1beta1 = c.serve_v1beta1});
  ASSERT_TRUE(emu);

  const Outcome fresh = RunAgainst(*emu);
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(fresh.requests, c.first_requests);
  EXPECT_EQ(fresh.err,
            kVerifying + kVerified +
                Plain("Rolebinding package-getter-binding does NOT exist in ns default. Creating it") +
                Plain("Patched rolebinding : package-getter-binding.default") +
                Plain("Rolebinding secret-configmap-getter-binding does NOT exist in ns default. Creating it") +
                kCreated + kRemoved);
  const std::vector<std::string> migrated = {
      "RoleBinding default/package-getter-binding -> ClusterRole/package-getter: ServiceAccount "
      "korvane-fetcher.korvane-function, ServiceAccount korvane-builder.korvane-builder",
      "RoleBinding default/secret-configmap-getter-binding -> ClusterRole/secret-configmap-getter: ServiceAccount "
      "korvane-fetcher.korvane-function"};
  EXPECT_EQ(fresh.state, migrated);

  // The second run only reads: the whole stored state, resource versions included, stays.
  const Json before = emu->DumpState();
  const Outcome again = RunAgainst(*emu);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.requests, c.second_requests);
  EXPECT_EQ(again.err, kVerifying + kVerified +
                           Plain("SA : korvane-fetcher.korvane-function already present in rolebinding : "
                                 "package-getter-binding.default, so nothing to add") +
                           Plain("SA : korvane-builder.korvane-builder already present in rolebinding : "
                                 "package-getter-binding.default, so nothing to add") +
                           Plain("SA : korvane-fetcher.korvane-function already present in rolebinding : "
                                 "secret-configmap-getter-binding.default, so nothing to add") +
                           kCreated + kRemoved);
  EXPECT_EQ(again.state, migrated);
  EXPECT_EQ(emu->DumpState(), before);
}

// The case name becomes the end of the test name, as in
// Servers/WholeRun.FreshClusterThenAlreadyMigrated/V1beta1Served, so it must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, WholeRun, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantrell::e2e
