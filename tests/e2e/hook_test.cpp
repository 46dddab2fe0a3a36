// The pre-upgrade hook as deploy/ ships it: the manifests rendered with test values, the real
// binary run in a pod-like private mount namespace with the service-account token, the Job's
// own arguments and its security context (user, read-only root, no capabilities), against the
// emulator enforcing exactly the rendered RBAC. The whole
// task passes on a fresh, a stale and an already migrated cluster, on servers with and without
// v1beta1; taking away any one grant makes it fail, with the refusal in the server's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/e2e/e2e_harness.h"
#include "tests/testutil/harness.h"

namespace vantrell::e2e {
namespace {

using k8stest::RunResult;
using k8stest::TempDir;

constexpr const char* kReleaseNs = "korvane-hooks";
constexpr const char* kHookName = "hook-under-test";

// What the test needs of the rendered manifests.
struct Hook {
  Json rbac = Json::array();  // ClusterRoles, Roles and their bindings, in file order
  std::vector<std::string> args;  // the Job's container arguments
  std::string user;               // the Job's service account as the API server names it
  std::string uid, gid;           // the pod's runAsUser and runAsGroup
};

Hook RenderHook() {
  RunResult r = k8stest::RunProgram({VANTRELL_DEBIAN_PYTHON, VANTRELL_RENDER_SCRIPT, "--namespace", kReleaseNs, "--set",
                                     std::string("preUpgradeHook.name=") + kHookName, "--set",
                                     std::string("preUpgradeHook.functionNamespace=") + kFnNs, "--set",
                                     std::string("preUpgradeHook.builderNamespace=") + kBuilderNs},
                                    {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Hook hook;
  const Json objects = Json::parse(r.out, nullptr, false);
  EXPECT_TRUE(objects.is_array()) << r.out;
  if (!objects.is_array()) return hook;
  for (const Json& o : objects) {
    const std::string kind = o.value("kind", "");
    if (kind == "ClusterRole" || kind == "Role" || kind == "ClusterRoleBinding" || kind == "RoleBinding") {
      hook.rbac.push_back(o);
    } else if (kind == "Job") {
      const Json& pod = o["spec"]["template"]["spec"];
      for (const Json& a : pod["containers"][0]["args"]) hook.args.push_back(a.get<std::string>());
      hook.user = "system:serviceaccount:" + o["metadata"].value("namespace", "") + ":" +
                  pod.value("serviceAccountName", "");
      hook.uid = std::to_string(pod["securityContext"].value("runAsUser", 0));
      hook.gid = std::to_string(pod["securityContext"].value("runAsGroup", 0));
    }
  }
  return hook;
}

// The platform's own cluster roles, which the task's role bindings refer to (the platform's
// chart installs them; the hook does not hold their rights).
Json PlatformRoles() {
  auto role = [](const std::string& name, Json rules) {
    return Json{{"apiVersion", "rbac.authorization.k8s.io/v1"},
                {"kind", "ClusterRole"},
                {"metadata", {{"name", name}}},
                {"rules", std::move(rules)}};
  };
  return Json::array({role("package-getter", Json::array({{{"apiGroups", {"korvane.io"}},
                                                           {"resources", {"packages"}},
                                                           {"verbs", {"get", "list", "watch"}}}})),
                      role("secret-configmap-getter", Json::array({{{"apiGroups", {""}},
                                                                    {"resources", {"secrets", "configmaps"}},
                                                                    {"verbs", {"get", "list", "watch"}}}}))});
}

const std::vector<std::string> kOldSubject = {"ServiceAccount", "retired", "elsewhere"};

struct Scenario {
  std::string name;
  std::vector<Json> objects;
  std::vector<std::string> final_state;
};

std::vector<Scenario> Scenarios() {
  std::vector<Json> platform = {PackageObj("default", "hello-pkg"), LocalFunction("default", "hello"),
                                LocalFunction("shop", "checkout")};
  auto with = [&](std::vector<Json> extra) {
    std::vector<Json> all = platform;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const std::string pkg = "RoleBinding default/package-getter-binding -> ClusterRole/package-getter: ";
  const std::string sec = "RoleBinding default/secret-configmap-getter-binding -> ClusterRole/secret-configmap-getter: ";
  const std::string fetcher = "ServiceAccount korvane-fetcher.korvane-function";
  const std::string builder = "ServiceAccount korvane-builder.korvane-builder";
  const std::string old = "ServiceAccount retired.elsewhere";
  std::vector<Json> stale = PlatformClusterAdminBindings();
  stale.push_back(RoleBindingObj("package-getter-binding", "package-getter", {kOldSubject}));
  stale.push_back(RoleBindingObj("secret-configmap-getter-binding", "secret-configmap-getter", {kOldSubject}));
  return {
      // Installed, never migrated: both bindings are created (the first one then patched).
      {"Fresh", with(PlatformClusterAdminBindings()), {pkg + fetcher + ", " + builder, sec + fetcher}},
      // Bindings left by an older release without the accounts: all three steps patch.
      {"Stale", with(stale), {pkg + old + ", " + fetcher + ", " + builder, sec + old + ", " + fetcher}},
      // "default" holds a package but no function: only the package list shows that the
      // bindings are needed.
      {"PackagesOnlyInDefault",
       [] {
         std::vector<Json> o = PlatformClusterAdminBindings();
         o.push_back(PackageObj("default", "hello-pkg"));
         o.push_back(LocalFunction("shop", "checkout"));
         return o;
       }(),
       {pkg + fetcher + ", " + builder, sec + fetcher}},
      // The task ran before: only reads.
      {"Migrated",
       with({RoleBindingObj("package-getter-binding", "package-getter", {kFetcherSubject, kBuilderSubject}),
             RoleBindingObj("secret-configmap-getter-binding", "secret-configmap-getter", {kFetcherSubject})}),
       {pkg + fetcher + ", " + builder, sec + fetcher}},
  };
}

struct PodRun {
  bool ran = false;  // false: this machine cannot make a private mount namespace
  int exit_code = -1;
  std::string err;
  std::vector<std::string> requests;  // "METHOD path status"
  std::vector<std::string> identities;
  std::vector<std::string> state;
  bool refused() const {
    for (const std::string& r : requests)
      if (r.ends_with(" 403")) return true;
    return false;
  }
};

// Runs the binary as the Job's pod runs it: KUBECONFIG unset, the service host and port set,
// the account's token and the cluster's CA in /var/run/secrets/kubernetes.io/serviceaccount
// (readable by all, as Kubernetes mounts them), and the container's security context: the
// pod's user and group, a read-only root file system, no capabilities, no privilege gain.
// Only the private mount namespace sees the mounts.
PodRun RunHook(const Hook& hook, const Json& rbac, const Scenario& scenario, bool serve_v1beta1) {
  PodRun run;
  auto emu = StartCluster(scenario.objects, {.serve_v1beta1 = serve_v1beta1});
  if (!emu) {
    ADD_FAILURE() << "emulator did not start";
    return run;
  }
  const std::string token = "hook-token-" + scenario.name;
  emu->AddToken(token, hook.user);
  if (std::string error = emu->EnforceRbac(rbac); !error.empty()) {
    ADD_FAILURE() << error;
    return run;
  }
  TempDir dir;
  const std::string sa = dir.File("sa");
  std::filesystem::create_directory(sa);
  k8stest::WriteFile(sa + "/token", token, 0644);
  k8stest::WriteFile(sa + "/ca.crt", emu->ca_pem(), 0644);
  if (k8stest::RunProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c", "mount -t tmpfs none /run"},
                          {})
          .exit_code != 0)
    return run;
  const std::string script =
      "set -e; mount -t tmpfs none /run; mkdir -p /run/secrets/kubernetes.io/serviceaccount; "
      "mount --bind \"$SA_DIR\" /var/run/secrets/kubernetes.io/serviceaccount; unset SA_DIR; "
      "mount -o remount,ro /run; mount -o remount,bind,ro /; "
      "exec setpriv --reuid \"$POD_UID\" --regid \"$POD_GID\" --clear-groups --no-new-privs --inh-caps=-all "
      "--bounding-set=-all \"$@\"";
  std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                   script,    "sh",      VANTRELL_PATH};
  argv.insert(argv.end(), hook.args.begin(), hook.args.end());
  RunResult r = k8stest::RunProgram(argv, {{"SA_DIR", sa},
                                           {"POD_UID", hook.uid},
                                           {"POD_GID", hook.gid},
                                           {"KUBERNETES_SERVICE_HOST", "127.0.0.1"},
                                           {"KUBERNETES_SERVICE_PORT", std::to_string(emu->port())}});
  run.ran = true;
  run.exit_code = r.exit_code;
  run.err = Normalize(r.err);
  for (const auto& req : emu->Requests()) {
    run.requests.push_back(Req(req.method, req.path, req.status));
    run.identities.push_back(req.identity);
  }
  run.state = ClusterState(*emu);
  EXPECT_EQ(r.err.find(token), std::string::npos) << "token leaked";
  return run;
}

Json WithPlatformRoles(Json rbac) {
  for (const Json& r : PlatformRoles()) rbac.push_back(r);
  return rbac;
}

TEST(Hook, RendersWhatTheTestRuns) {
  const Hook hook = RenderHook();
  EXPECT_EQ(hook.args, (std::vector<std::string>{std::string("--fn-pod-namespace=") + kFnNs,
                                                 std::string("--envbuilder-namespace=") + kBuilderNs}));
  EXPECT_EQ(hook.user, std::string("system:serviceaccount:") + kReleaseNs + ":" + kHookName);
  EXPECT_EQ(hook.rbac.size(), 4u);
  EXPECT_NE(hook.uid, "0");
  EXPECT_NE(hook.gid, "0");
}

class HookRun : public ::testing::TestWithParam<bool> {};

TEST_P(HookRun, TheWholeTaskPassesWithExactlyTheRenderedRbac) {
  const Hook hook = RenderHook();
  ASSERT_FALSE(hook.args.empty());
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    const PodRun run = RunHook(hook, WithPlatformRoles(hook.rbac), s, GetParam());
    if (!run.ran) GTEST_SKIP() << "cannot make a private mount namespace here (unshare --mount needs root)";
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(run.refused()) << ::testing::PrintToString(run.requests);
    EXPECT_EQ(run.state, s.final_state);
    EXPECT_NE(run.err.find(kCreated), std::string::npos) << run.err;
    ASSERT_FALSE(run.identities.empty());
    for (const std::string& who : run.identities) EXPECT_EQ(who, hook.user);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, HookRun, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "V1beta1Served" : "V1beta1NotServed"; });

// One grant taken away from the rendered RBAC.
struct Reduction {
  std::string what;
  Json rbac;
};

// Every rule, every binding, and every verb and resource name of a rule that has more than
// one (a rule's last name is not taken away: without names the rule would grant more).
std::vector<Reduction> Reductions(const Json& rbac) {
  std::vector<Reduction> out;
  for (size_t i = 0; i < rbac.size(); ++i) {
    const Json& o = rbac[i];
    const std::string id = o.value("kind", "") + " " + o["metadata"].value("name", "");
    if (!o.contains("rules")) {
      Json less = rbac;
      less.erase(i);
      out.push_back({id + " removed", less});
      continue;
    }
    for (size_t r = 0; r < o["rules"].size(); ++r) {
      const Json& rule = o["rules"][r];
      const std::string rule_id = id + " rule " + std::to_string(r) + " " + rule.dump();
      Json less = rbac;
      less[i]["rules"].erase(r);
      out.push_back({rule_id + " removed", less});
      for (const char* key : {"verbs", "resourceNames"}) {
        if (!rule.contains(key) || rule[key].size() < 2) continue;
        for (size_t k = 0; k < rule[key].size(); ++k) {
          Json fewer = rbac;
          fewer[i]["rules"][r][key].erase(k);
          out.push_back({rule_id + " without " + rule[key][k].get<std::string>(), fewer});
        }
      }
    }
  }
  return out;
}

TEST(Hook, EveryGrantIsNeeded) {
  const Hook hook = RenderHook();
  ASSERT_FALSE(hook.rbac.empty());
  const std::vector<Reduction> reductions = Reductions(hook.rbac);
  // Every rule of both roles, both bindings, and the verbs and names of the multi-valued rules.
  EXPECT_GE(reductions.size(), 9u);
  for (const Reduction& red : reductions) {
    SCOPED_TRACE(red.what);
    bool failed = false;
    for (const Scenario& s : Scenarios()) {
      const PodRun run = RunHook(hook, WithPlatformRoles(red.rbac), s, true);
      if (!run.ran) GTEST_SKIP() << "cannot make a private mount namespace here (unshare --mount needs root)";
      if (run.exit_code == 0 && run.state == s.final_state) continue;
      failed = true;
      SCOPED_TRACE(s.name + ":\n" + run.err);
      // The refusal is what made it fail: the full RBAC passes every scenario without one.
      EXPECT_TRUE(run.refused()) << ::testing::PrintToString(run.requests);
      if (run.exit_code == 0) {
        // Only a refused list of the packages of "default" is no error: the task counts it
        // as "no packages" and leaves the accounts without their bindings.
        EXPECT_NE(std::find(run.requests.begin(), run.requests.end(), Req("GET", kPackagesDefault, 403)),
                  run.requests.end());
        EXPECT_NE(run.err.find(kNoObjects), std::string::npos) << run.err;
      } else {
        EXPECT_EQ(run.exit_code, 1);
        // The task names the refusal, except where its message is fixed and leaves the
        // error out (the role-binding set-up's own gets and creates).
        const bool named = run.err.find(" is forbidden: ") != std::string::npos;
        const bool setup_message = run.err.find("Error setting up rolebinding ") != std::string::npos;
        EXPECT_TRUE(named || setup_message) << run.err;
      }
      break;
    }
    EXPECT_TRUE(failed) << "the task passed every scenario without this grant";
  }
}

}  // namespace
}  // namespace vantrell::e2e
