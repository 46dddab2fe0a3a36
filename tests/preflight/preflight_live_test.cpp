// vantrell-preflight against the live cluster (the emulator over real HTTPS), through the real
// binary: clean, with findings, with dangling references, the migration plan on a fresh and on
// a migrated cluster (checked against what the real task then does), and nothing written.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "tests/emulator/emulator.h"
#include "tests/preflight/preflight_harness.h"

namespace vantrell::preflight_test {
namespace {

using emulator::Emulator;
using emulator::EmulatorOptions;

// nlohmann::json turns a brace list into an object when each element is a pair that starts with a
// string, so this yields {"name": ..., "namespace": ...}. The namespace comes first in the
// parameters and second in the object.
Json Meta(const std::string& ns, const std::string& name) { return {{"name", name}, {"namespace", ns}}; }

// A function whose every field passes validation; references as given.
Json FunctionObj(const std::string& ns, const std::string& name, const std::string& secretNs, const std::string& secret,
                 const std::string& cmNs, const std::string& cm, const std::string& pkgNs, const std::string& pkg) {
  return {{"apiVersion", "korvane.io/v1"},
          {"kind", "Function"},
          {"metadata", Meta(ns, name)},
          {"spec",
           {{"environment", {{"namespace", ns}, {"name", "nodejs"}}},
            {"package", {{"packageref", {{"namespace", pkgNs}, {"name", pkg}}}}},
            {"secrets", {{{"namespace", secretNs}, {"name", secret}}}},
            {"configmaps", {{{"namespace", cmNs}, {"name", cm}}}},
            {"InvokeStrategy",
             {{"StrategyType", "execution"},
              {"ExecutionStrategy",
               {{"ExecutorType", "poolmgr"}, {"MinScale", 0}, {"MaxScale", 1}, {"TargetCPUPercent", 80}}}}}}}};
}

// Like the functions, packages name the environment "nodejs" in their own namespace. No test
// stores an Environment, yet CleanCluster expects zero warnings, so these fixtures count on that
// reference not being reported.
Json PackageObj(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "korvane.io/v1"},
          {"kind", "Package"},
          {"metadata", Meta(ns, name)},
          {"spec", {{"environment", {{"namespace", ns}, {"name", "nodejs"}}}}},
          {"status", {{"buildstatus", "succeeded"}}}};
}

// Secrets and config maps are stored without data, because the expected findings depend only on
// whether an object of that kind, namespace and name exists.
Json CoreObj(const std::string& kind, const std::string& ns, const std::string& name) {
  return {{"apiVersion", "v1"}, {"kind", kind}, {"metadata", Meta(ns, name)}};
}

// A cluster role binding has no namespace, so the metadata is written out here instead of coming
// from Meta. The namespace belongs to the service account in the subject.
Json ClusterAdminBinding(const std::string& name, const std::string& sa, const std::string& saNs) {
  return {{"apiVersion", "rbac.authorization.k8s.io/v1"},
          {"kind", "ClusterRoleBinding"},
          {"metadata", {{"name", name}}},
          {"subjects", {{{"kind", "ServiceAccount"}, {"name", sa}, {"namespace", saNs}}}},
          {"roleRef", {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "ClusterRole"}, {"name", "cluster-admin"}}}};
}

// A function of "shop" whose references all exist in "shop".
std::vector<Json> LocalShop() {
  // Four objects are stored but the binary counts two, the package and the function. Secrets and
  // config maps are looked up without entering the "objects checked" total.
  return {PackageObj("shop", "p"), FunctionObj("shop", "f", "shop", "s", "shop", "c", "shop", "p"),
          CoreObj("Secret", "shop", "s"), CoreObj("ConfigMap", "shop", "c")};
}

// Each test calls Start first, runs the binary through Check, then inspects the emulator's request
// log and state. GoogleTest builds a new fixture for each test, so no cluster, kubeconfig or log
// carries over from one to the next.
class Live : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros need it. The two flags choose which kind of server the
  // binary meets: one without the platform's CRDs, or one that does not serve the v1beta1 groups.
  void Start(const std::vector<Json>& objects, bool crds = true, bool v1beta1 = true) {
    EmulatorOptions options;
    options.install_korvane_crds = crds;
    options.serve_v1beta1 = v1beta1;
    emu_ = std::make_unique<Emulator>(options);
    ASSERT_TRUE(emu_->Start());
    // Put reports through a string that has to be empty here. A rejected object ends the setup and
    // is printed.
    for (const Json& o : objects) ASSERT_EQ(emu_->Put(o), "") << o.dump();
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(emu_->WriteKubeconfig(dir_.File("kubeconfig")));
    // Log and snapshot are reset last, after the objects are in. Otherwise the setup could show up
    // in the exact request lists, and before_ would differ from the state the binary meets.
    emu_->ClearRequests();
    before_ = emu_->DumpState();
  }

  // Takes the arguments by value because it puts the kubeconfig option in front of them. No
  // environment is passed, so RunPreflight sets KUBECONFIG to empty and the flag alone decides
  // which cluster is reached.
  Outcome Check(std::vector<std::string> args) {
    args.insert(args.begin(), {"--kubeconfig", dir_.File("kubeconfig")});
    return RunPreflight(args);
  }

  // Every request was a read, and the cluster is as it was.
  void ExpectNothingWritten() {
    const auto requests = emu_->Requests();
    // Without this, a run that never reached the emulator would pass the loop below with nothing
    // to check.
    EXPECT_FALSE(requests.empty());
    for (const auto& r : requests) EXPECT_EQ(r.method, "GET") << r.path;
    // The log covers requests since the last ClearRequests, while the state is compared with
    // before_. A test that changes the cluster on purpose has to take before_ again before calling
    // this.
    EXPECT_EQ(emu_->DumpState(), before_);
  }

  // One string for each logged request, in log order, for example "GET
  // /api/v1/namespaces/shop/secrets 200". The last test cuts the path out of this form by
  // position, so a change of format has to be made there too.
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& r : emu_->Requests()) out.push_back(r.method + " " + r.path + " " + std::to_string(r.status));
    return out;
  }

  // Null until Start runs, so Check and the other helpers must not be called before it.
  std::unique_ptr<Emulator> emu_;
  testutil::TempDir dir_{"preflight-live"};
  Json before_;
};

TEST_F(Live, CleanCluster) {
  Start(LocalShop());
  const Outcome r = Check({});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "2 objects checked in the cluster: 0 errors, 0 warnings\n");
  EXPECT_EQ(r.err, "");
  const std::string g = "/apis/korvane.io/v1/";
  EXPECT_EQ(Paths(), (std::vector<std::string>{
                         "GET /apis/apiextensions.k8s.io/v1beta1/customresourcedefinitions/functions.korvane.io 200",
                         "GET " + g + "packages 200",
                         "GET " + g + "functions 200",
                         // looked up as the functions come in, once per namespace
                         "GET /api/v1/namespaces/shop/secrets 200",
                         "GET /api/v1/namespaces/shop/configmaps 200",
                         "GET " + g + "environments 200",
                         "GET " + g + "httptriggers 200",
                         "GET " + g + "kuberneteswatchtriggers 200",
                         "GET " + g + "timetriggers 200",
                         "GET " + g + "messagequeuetriggers 200",
                         "GET " + g + "recorders 200",
                         "GET " + g + "canaryconfigs 200",
                         "GET /apis/rbac.authorization.k8s.io/v1beta1/clusterrolebindings/korvane-builder-crd 404",
                         "GET /apis/rbac.authorization.k8s.io/v1beta1/clusterrolebindings/korvane-fetcher-crd 404",
                     }));
  ExpectNothingWritten();

  const Outcome j = Check({"-o", "json"});
  const Json doc = ParseReport(j.out);
  ExpectMatchesSchema(doc);
  EXPECT_EQ(doc["mode"], "cluster");
  EXPECT_EQ(doc["migration"],
            Json::parse(R"([{"action":"absent","kind":"ClusterRoleBinding","name":"korvane-builder-crd"},
      {"action":"absent","kind":"ClusterRoleBinding","name":"korvane-fetcher-crd"}])"));
}

TEST_F(Live, FindingsOfTheCluster) {
  std::vector<Json> objects = LocalShop();
  // Another function of "shop" that uses a secret of "default"; one that does not decode.
  objects.push_back(FunctionObj("shop", "borrower", "default", "db", "shop", "c", "shop", "p"));
  objects.push_back(CoreObj("Secret", "default", "db"));
  Json broken = FunctionObj("shop", "broken", "shop", "s", "shop", "c", "shop", "p");
  broken["spec"]["secrets"] = "db";
  objects.push_back(broken);
  Start(objects);

  const Outcome r = Check({"-o", "json"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  const Json doc = ParseReport(r.out);
  ExpectMatchesSchema(doc);
  ExpectFindings(doc, "",
                 {{0, "Function", "shop", "borrower", "error", "reference", "spec.secrets[0].namespace",
                   "function : borrower.shop cannot reference a secret : db in namespace : default"},
                  {0, "Function", "shop", "broken", "error", "decode", "spec.secrets", "expected array, got string"}});
  EXPECT_EQ(doc["counts"]["objects"], 4);
  ExpectNothingWritten();
}

TEST_F(Live, DanglingReferencesAreWarnings) {
  // Objects of the same names elsewhere, and others in "shop", do not count.
  Start({FunctionObj("shop", "f", "shop", "gone-secret", "shop", "gone-config", "shop", "gone-pkg"),
         PackageObj("shop", "p"), PackageObj("other", "gone-pkg"), CoreObj("Secret", "other", "gone-secret"),
         CoreObj("ConfigMap", "other", "gone-config"), CoreObj("Secret", "shop", "other"),
         CoreObj("ConfigMap", "shop", "other")});
  const Outcome r = Check({"-o", "json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const Json doc = ParseReport(r.out);
  ExpectMatchesSchema(doc);
  ExpectFindings(doc, "",
                 {{0, "Function", "shop", "f", "warning", "dangling", "spec.secrets[0]",
                   "the secret shop/gone-secret does not exist"},
                  {0, "Function", "shop", "f", "warning", "dangling", "spec.configmaps[0]",
                   "the configmap shop/gone-config does not exist"},
                  {0, "Function", "shop", "f", "warning", "dangling", "spec.package.packageref",
                   "the package shop/gone-pkg does not exist"}});
  EXPECT_EQ(doc["counts"]["warnings"], 3);

  const Outcome strict = Check({"--strict", "-q"});
  EXPECT_EQ(strict.status, 2);
  EXPECT_EQ(strict.out, "3 objects checked in the cluster: 0 errors, 3 warnings\n");
  ExpectNothingWritten();
}

// The plan on a fresh cluster, then what the task really does there: the same bindings with
// the same subjects.
TEST_F(Live, MigrationPlanOnAFreshClusterIsWhatTheTaskDoes) {
  std::vector<Json> objects = LocalShop();
  objects.push_back(PackageObj("default", "dp"));
  objects.push_back(ClusterAdminBinding("korvane-builder-crd", "korvane-builder", "korvane-builder"));
  objects.push_back(ClusterAdminBinding("korvane-fetcher-crd", "korvane-fetcher", "korvane-function"));
  Start(objects);

  const Outcome r = Check({"-o", "json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const Json doc = ParseReport(r.out);
  ExpectMatchesSchema(doc);
  EXPECT_EQ(doc["migration"], Json::parse(R"([
      {"action":"create","kind":"RoleBinding","namespace":"default","name":"package-getter-binding",
       "role":"package-getter","subject":"korvane-fetcher.korvane-function","subjects":["korvane-fetcher.korvane-function"]},
      {"action":"patch","kind":"RoleBinding","namespace":"default","name":"package-getter-binding",
       "role":"package-getter","subject":"korvane-builder.korvane-builder",
       "subjects":["korvane-fetcher.korvane-function","korvane-builder.korvane-builder"]},
      {"action":"create","kind":"RoleBinding","namespace":"default","name":"secret-configmap-getter-binding",
       "role":"secret-configmap-getter","subject":"korvane-fetcher.korvane-function",
       "subjects":["korvane-fetcher.korvane-function"]},
      {"action":"delete","kind":"ClusterRoleBinding","name":"korvane-builder-crd"},
      {"action":"delete","kind":"ClusterRoleBinding","name":"korvane-fetcher-crd"}])"));
  // The plan is information: no warning, so --strict passes a cluster before its first upgrade.
  EXPECT_EQ(doc["counts"]["warnings"], 0);
  EXPECT_EQ(doc["objects"], Json::array());
  ExpectNothingWritten();

  const Outcome text = Check({});
  EXPECT_EQ(text.out,
            "Privilege migration the task would make (information)\n"
            "  RoleBinding default/package-getter-binding: the task would create it to add the service account "
            "korvane-fetcher.korvane-function (subjects then: korvane-fetcher.korvane-function)\n"
            "  RoleBinding default/package-getter-binding: the task would patch it to add the service account "
            "korvane-builder.korvane-builder (subjects then: korvane-fetcher.korvane-function, "
            "korvane-builder.korvane-builder)\n"
            "  RoleBinding default/secret-configmap-getter-binding: the task would create it to add the service "
            "account korvane-fetcher.korvane-function (subjects then: korvane-fetcher.korvane-function)\n"
            "  ClusterRoleBinding korvane-builder-crd: the task would delete this cluster-admin binding\n"
            "  ClusterRoleBinding korvane-fetcher-crd: the task would delete this cluster-admin binding\n"
            "3 objects checked in the cluster: 0 errors, 0 warnings\n");
  EXPECT_EQ(Check({"--strict", "-q"}).status, 0);

  // The real task on the same cluster.
  const testutil::ProcessResult task = testutil::RunProcess(VANTRELL_PATH,
                                                            {"--fn-pod-namespace=korvane-function",
                                                             "--envbuilder-namespace=korvane-builder"},
                                                            {"KUBECONFIG=" + dir_.File("kubeconfig")});
  ASSERT_EQ(task.status, 0) << task.err;
  EXPECT_FALSE(emu_->Get("rbac.authorization.k8s.io", "clusterrolebindings", "", "korvane-builder-crd"));
  EXPECT_FALSE(emu_->Get("rbac.authorization.k8s.io", "clusterrolebindings", "", "korvane-fetcher-crd"));
  for (const Json& step : doc["migration"]) {
    if (step["kind"] != "RoleBinding") continue;
    const auto rb = emu_->Get("rbac.authorization.k8s.io", "rolebindings", "default", step["name"]);
    ASSERT_TRUE(rb) << step["name"];
    Json subjects = Json::array();
    for (const Json& s : (*rb)["subjects"])
      subjects.push_back(s["name"].get<std::string>() + "." + s["namespace"].get<std::string>());
    EXPECT_EQ((*rb)["roleRef"]["name"], step["role"]);
    if (step == doc["migration"][1] || step == doc["migration"][2]) {
      EXPECT_EQ(subjects, step["subjects"]);
    }
  }

  // Migrated now: nothing left to do, so no warning even with --strict.
  emu_->ClearRequests();
  before_ = emu_->DumpState();
  const Outcome again = Check({"-o", "json", "--strict"});
  EXPECT_EQ(again.status, 0) << again.out;
  const Json after = ParseReport(again.out);
  EXPECT_EQ(after["counts"]["warnings"], 0);
  std::vector<std::string> actions;
  for (const Json& step : after["migration"]) actions.push_back(step["action"]);
  EXPECT_EQ(actions, (std::vector<std::string>{"present", "present", "present", "absent", "absent"}));
  ExpectNothingWritten();
}

TEST_F(Live, AListThatFailsBeforeItsBodyIsAskedForAgain) {
  Start(LocalShop());
  // One dropped connection: the list is sent again and the check completes.
  emu_->AddFault(emulator::Fault::Drop("GET", "/apis/korvane.io/v1/functions", 1));
  const Outcome once = Check({"-q"});
  EXPECT_EQ(once.status, 0) << once.err;
  EXPECT_EQ(once.out, "2 objects checked in the cluster: 0 errors, 0 warnings\n");
  int function_lists = 0;
  for (const auto& r : emu_->Requests()) function_lists += r.path == "/apis/korvane.io/v1/functions";
  EXPECT_EQ(function_lists, 2);

  // Five server errors in a row: the check cannot be made.
  emu_->ClearRequests();
  emu_->AddFault(emulator::Fault::StatusAnswer("GET", "/apis/korvane.io/v1/functions", 500, "InternalError",
                                               "etcd is gone", 5));
  // Five server errors in a row: the functions cannot be checked, the rest is, and the report
  // says what is missing (exit status 1).
  const Outcome failed = Check({"-o", "json"});
  EXPECT_EQ(failed.status, 1);
  const Json doc = ParseReport(failed.out);
  ExpectMatchesSchema(doc);
  ExpectFindings(doc, "",
                 {{0, "Function", "", "", "error", "incomplete", "",
                   "listing functions (GET /apis/korvane.io/v1/functions) failed: etcd is gone; the functions of the "
                   "cluster are not checked, or not all of them"}});
  EXPECT_EQ(doc["counts"]["incomplete"], 1);
  EXPECT_EQ(doc["checked"], Json::parse(R"({"Package":1})"));
  EXPECT_EQ(failed.err,
            "vantrell-preflight: listing functions (GET /apis/korvane.io/v1/functions) failed: etcd is gone; "
            "the functions of the cluster are not checked, or not all of them\n");
  ExpectNothingWritten();
}

// Secrets are listed as metadata only: their data never crosses the wire, only the names the
// check reads.
TEST_F(Live, SecretsAreListedByNameOnly) {
  std::vector<Json> objects = LocalShop();
  Json secret = CoreObj("Secret", "shop", "big");
  secret["data"] = {{"key", std::string(100000, 'A')}};
  objects.push_back(secret);
  objects.push_back(FunctionObj("shop", "g", "shop", "gone", "shop", "c", "shop", "p"));
  Start(objects);
  const Outcome r = Check({"-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectFindings(ParseReport(r.out), "",
                 {{0, "Function", "shop", "g", "warning", "dangling", "spec.secrets[0]",
                   "the secret shop/gone does not exist"}});
  bool listed = false;
  for (const auto& req : emu_->Requests()) {
    if (req.path != "/api/v1/namespaces/shop/secrets") continue;
    listed = true;
    EXPECT_EQ(req.accept, "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1,application/json");
    EXPECT_LT(req.answer_bytes, 10000u);
  }
  EXPECT_TRUE(listed);
}

// A server of 1.22 or later serves neither v1beta1 group version: the check reads v1.
TEST_F(Live, ServerWithoutV1beta1) {
  std::vector<Json> objects = LocalShop();
  objects.push_back(PackageObj("default", "dp"));
  objects.push_back(ClusterAdminBinding("korvane-fetcher-crd", "korvane-fetcher", "korvane-function"));
  Start(objects, /*crds=*/true, /*v1beta1=*/false);
  const Outcome r = Check({"-o", "json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const Json doc = ParseReport(r.out);
  std::vector<std::string> actions;
  for (const Json& step : doc["migration"]) actions.push_back(step["action"]);
  EXPECT_EQ(actions, (std::vector<std::string>{"create", "patch", "create", "absent", "delete"}));
  bool read_v1 = false;
  for (const auto& req : emu_->Requests()) {
    read_v1 = read_v1 || req.path == "/apis/rbac.authorization.k8s.io/v1/clusterrolebindings/korvane-fetcher-crd";
  }
  EXPECT_TRUE(read_v1);
  ExpectNothingWritten();
}

// Most often the wrong context: not a clean run. The message names the cluster and context.
TEST_F(Live, PlatformNotInstalled) {
  Start({}, /*crds=*/false);
  const Outcome r = Check({});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "0 objects checked in the cluster: 0 errors, 0 warnings; the cluster could not be checked\n");
  EXPECT_EQ(r.err, "vantrell-preflight: the platform is not installed in the cluster at " + emu_->url() +
                       " (context emulator): it has no CustomResourceDefinition functions.korvane.io\n");
  const Outcome j = Check({"-o", "json"});
  EXPECT_EQ(j.status, 1);
  const Json doc = ParseReport(j.out);
  ExpectMatchesSchema(doc);
  EXPECT_EQ(doc["cluster"], Json({{"server", emu_->url()}, {"context", "emulator"}}));
  EXPECT_EQ(doc["unreadable"][0]["input"], emu_->url());
  emu_->ClearRequests();
  EXPECT_EQ(Check({}).status, 1);
  EXPECT_EQ(Paths(), (std::vector<std::string>{
                         "GET /apis/apiextensions.k8s.io/v1beta1/customresourcedefinitions/functions.korvane.io 404"}));
}

TEST_F(Live, ConnectionOptions) {
  Start(LocalShop());
  // KUBECONFIG serves when --kubeconfig is not given; --context picks a context by name.
  const Outcome env = RunPreflight({"-q", "--context", "emulator"}, {"KUBECONFIG=" + dir_.File("kubeconfig")});
  EXPECT_EQ(env.status, 0) << env.err;
  EXPECT_EQ(env.out, "2 objects checked in the cluster: 0 errors, 0 warnings\n");

  const Outcome missing = Check({"--context", "elsewhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "0 objects checked in the cluster: 0 errors, 0 warnings; the cluster could not be checked\n");
  EXPECT_TRUE(missing.err
                  .starts_with("vantrell-preflight: invalid configuration: [context was not found for "
                               "specified context: elsewhere"))
      << missing.err;

  // The cluster gone: the check cannot be made, and the JSON report says so whole.
  emu_->Stop();
  const Outcome down = Check({"-o", "json"});
  EXPECT_EQ(down.status, 1);
  EXPECT_TRUE(down.err.starts_with("vantrell-preflight: getting the functions CRD of the cluster at " + emu_->url() +
                                   " (context emulator): "))
      << down.err;
  const Json doc = ParseReport(down.out);
  ExpectMatchesSchema(doc);
  EXPECT_EQ(doc["unreadable"].size(), 1u);
  EXPECT_EQ(doc["counts"]["objects"], 0);
}

// Several hundred functions in many namespaces, with foreign and dangling references and
// objects that do not decode: with any number of checking threads the output is that of one,
// and the secrets and config maps are looked up in the same order (the order the functions
// are read in). Then a lookup that fails part-way: the same error whatever the threads.
TEST_F(Live, SameOutputAndLookupsWithAnyJobs) {
  std::vector<Json> objects;
  for (int n = 0; n < 12; ++n) {
    const std::string ns = "ns" + std::to_string(n);
    objects.push_back(PackageObj(ns, "p"));
    objects.push_back(CoreObj("Secret", ns, "s"));
    if (n % 3 != 0) objects.push_back(CoreObj("ConfigMap", ns, "c"));
  }
  for (int i = 0; i < 400; ++i) {
    const std::string ns = "ns" + std::to_string((i * 7) % 12);
    const std::string other = "ns" + std::to_string((i * 7 + 5) % 12);
    std::string name = "f";
    name += std::to_string(i);  // (GCC 12 warns falsely of "f" + std::to_string(i))
    Json fn = FunctionObj(ns, name, i % 9 == 0 ? other : ns, i % 5 == 0 ? "gone" : "s", i % 13 == 0 ? other : ns, "c",
                          ns, i % 17 == 0 ? "gone" : "p");
    if (i % 29 == 0) fn["spec"]["secrets"] = "db";
    objects.push_back(fn);
  }
  Start(objects);
  auto lookups = [&] {
    std::vector<std::string> out;
    for (const std::string& p : Paths())
      if (p.starts_with("GET /api/v1/")) out.push_back(p);
    return out;
  };
  const Outcome base = Check({"-j", "1", "-o", "json"});
  ASSERT_EQ(base.status, 2) << base.err;
  const std::vector<std::string> base_lookups = lookups();
  EXPECT_EQ(base_lookups.size(), 24u);  // the secrets and config maps of each namespace, once
  const Json doc = ParseReport(base.out);
  EXPECT_GT(doc["counts"]["errors"].get<int>(), 40);
  EXPECT_GT(doc["counts"]["warnings"].get<int>(), 80);
  for (const std::string jobs : {"2", "8"}) {
    emu_->ClearRequests();
    const Outcome r = Check({"-j", jobs, "-o", "json"});
    EXPECT_EQ(r.status, base.status) << jobs;
    EXPECT_EQ(r.err, base.err) << jobs;
    EXPECT_TRUE(r.out == base.out) << "-j " << jobs << " gives another report";
    EXPECT_EQ(lookups(), base_lookups) << jobs;
  }

  // The list of the namespace looked up fifth fails: that namespace's references are not
  // checked (a finding says so), every other lookup and finding is as before.
  const std::string fifth = base_lookups[4].substr(4, base_lookups[4].rfind(' ') - 4);
  const std::string resource = fifth.substr(fifth.rfind('/') + 1);
  const std::string ns = fifth.substr(fifth.find("namespaces/") + 11,
                                      fifth.rfind('/') - fifth.find("namespaces/") - 11);
  std::vector<Outcome> failed;
  for (const std::string jobs : {"1", "8"}) {
    emu_->ClearRequests();
    emu_->AddFault(emulator::Fault::StatusAnswer("GET", fifth, 500, "InternalError", "etcd is gone", 5));
    failed.push_back(Check({"-j", jobs, "-o", "json"}));
    EXPECT_EQ(lookups().size(), base_lookups.size() + 4u) << jobs;  // four more attempts of the fifth
  }
  EXPECT_EQ(failed[0].status, 1);
  const Json partial = ParseReport(failed[0].out);
  ExpectMatchesSchema(partial);
  EXPECT_EQ(partial["counts"]["incomplete"], 1);
  EXPECT_EQ(partial["counts"]["errors"], doc["counts"]["errors"].get<int>() + 1);
  EXPECT_LE(partial["counts"]["warnings"], doc["counts"]["warnings"]);
  EXPECT_EQ(failed[0].err, "vantrell-preflight: listing the " + resource + " of namespace " + ns + " (GET " + fifth +
                               ") failed: etcd is gone; whether the " + resource +
                               " that functions name there exist is not checked\n");
  EXPECT_EQ(failed[1].status, failed[0].status);
  EXPECT_EQ(failed[1].out, failed[0].out);
  EXPECT_EQ(failed[1].err, failed[0].err);
  ExpectNothingWritten();
}

// A YAML node as JSON (the ClusterRole file has strings and lists only).
Json FromYaml(const YAML::Node& n) {
  if (n.IsMap()) {
    Json out = Json::object();
    for (const auto& kv : n) out[kv.first.as<std::string>()] = FromYaml(kv.second);
    return out;
  }
  if (n.IsSequence()) {
    Json out = Json::array();
    for (const auto& e : n) out.push_back(FromYaml(e));
    return out;
  }
  return n.as<std::string>();
}

// The ClusterRole shipped in deploy/, bound to the account the check runs as.
class LiveAccount : public Live {
 protected:
  // Enforces the shipped role, less the resource `without` of its rules (empty: whole), for
  // a service account, and writes its kubeconfig.
  void Enforce(const std::string& without) {
    Json role = FromYaml(YAML::LoadFile(std::string(VANTRELL_SOURCE_DIR) + "/deploy/preflight-clusterrole.yaml"));
    ASSERT_EQ(role["kind"], "ClusterRole");
    for (Json& rule : role["rules"]) {
      Json kept = Json::array();
      for (const Json& r : rule["resources"])
        if (r != without) kept.push_back(r);
      rule["resources"] = kept;
    }
    const Json binding = {
        {"apiVersion", "rbac.authorization.k8s.io/v1"},
        {"kind", "ClusterRoleBinding"},
        {"metadata", {{"name", "vantrell-preflight"}}},
        {"subjects", {{{"kind", "ServiceAccount"}, {"name", "preflight"}, {"namespace", "ci"}}}},
        {"roleRef",
         {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "ClusterRole"}, {"name", role["metadata"]["name"]}}}};
    ASSERT_EQ(emu_->EnforceRbac(Json::array({role, binding})), "");
    emu_->AddToken("preflight-token", "system:serviceaccount:ci:preflight");
    emulator::KubeconfigOptions k;
    k.token = "preflight-token";
    ASSERT_TRUE(emu_->WriteKubeconfig(dir_.File("kubeconfig"), k));
  }
};

// The shipped role is enough for the whole check, migration plan included: the same report as
// an administrator's.
TEST_F(LiveAccount, TheShippedClusterRoleIsEnough) {
  std::vector<Json> objects = LocalShop();
  objects.push_back(PackageObj("default", "dp"));
  objects.push_back(FunctionObj("shop", "g", "shop", "gone", "shop", "c", "shop", "p"));
  objects.push_back(ClusterAdminBinding("korvane-fetcher-crd", "korvane-fetcher", "korvane-function"));
  Start(objects);
  const Outcome admin = Check({"-o", "json"});
  Enforce("");
  const Outcome r = Check({"-o", "json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, admin.out);
  for (const auto& req : emu_->Requests()) EXPECT_NE(req.status, 403) << req.path;
  ExpectNothingWritten();
}

// Without the right to list secrets, the check of what functions name there is not made: a
// finding names the request and the right, every other finding stays, and the exit status is 1.
TEST_F(LiveAccount, AForbiddenListIsAFindingOfItsOwn) {
  std::vector<Json> objects = LocalShop();
  objects.push_back(FunctionObj("shop", "borrower", "default", "db", "shop", "gone", "shop", "p"));
  Start(objects);
  Enforce("secrets");
  const Outcome r = Check({"-o", "json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const Json doc = ParseReport(r.out);
  ExpectMatchesSchema(doc);
  ExpectFindings(doc, "",
                 {{0, "Function", "shop", "borrower", "error", "reference", "spec.secrets[0].namespace",
                   "function : borrower.shop cannot reference a secret : db in namespace : default"},
                  {0, "Secret", "default", "", "error", "incomplete", "",
                   "listing the secrets of namespace default (GET /api/v1/namespaces/default/secrets) failed: "
                   "secrets is forbidden: User \"system:serviceaccount:ci:preflight\" cannot list resource \"secrets\" "
                   "in API group \"\" in the namespace \"default\" (the check needs the right to list secrets in "
                   "namespace default; see deploy/preflight-clusterrole.yaml); whether the secrets that functions name "
                   "there exist is not checked"},
                  {0, "Function", "shop", "borrower", "warning", "dangling", "spec.configmaps[0]",
                   "the configmap shop/gone does not exist"},
                  {0, "Secret", "shop", "", "error", "incomplete", "", "listing the secrets of namespace shop"}});
  EXPECT_EQ(doc["counts"]["incomplete"], 2);
  EXPECT_EQ(doc["counts"]["objects"], 3);
  ExpectNothingWritten();
}

// A server that holds requests without answering: each attempt ends after --request-timeout,
// and the run ends with the lists that could not be made as findings.
TEST_F(Live, AStalledServer) {
  Start(LocalShop());
  emu_->AddFault(emulator::Fault::Stall("GET", "/apis/korvane.io/v1/functions", std::chrono::seconds(4), 5));
  const auto start = std::chrono::steady_clock::now();
  const Outcome r = Check({"-o", "json", "--request-timeout=1s"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_LT(took, std::chrono::seconds(15));
  const Json doc = ParseReport(r.out);
  ExpectMatchesSchema(doc);
  ExpectFindings(doc, "",
                 {{0, "Function", "", "", "error", "incomplete", "",
                   "listing functions (GET /apis/korvane.io/v1/functions) failed: "}});
  EXPECT_NE(r.err.find("silent for 1 second"), std::string::npos) << r.err;
  EXPECT_EQ(doc["checked"], Json::parse(R"({"Package":1})"));

  const Outcome bad = Check({"--request-timeout", "soon"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("vantrell-preflight: option --request-timeout takes a duration from 1s to 24h"))
      << bad.err;
}

}  // namespace
}  // namespace vantrell::preflight_test
