// The emulator checked against a real client nobody here wrote: kubectl reads and writes
// through it with each kind of credential the emulator's kubeconfig can carry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/emulator/emulator.h"
#include "tests/testutil/temp_dir.h"

extern char** environ;

namespace vantrell::emulator {
namespace {

namespace fs = std::filesystem;

// Returns the first executable match in PATH order, or an empty string, on which SetUp skips the
// test. Empty PATH entries, which a shell would read as the current directory, are passed over.
std::string FindKubectl() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/kubectl";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ProcessResult {
  // The exit code; stays -1 when the process could not be spawned or was ended by a signal.
  int status = -1;
  std::string out, err;
};

class KubectlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kubectl_ = FindKubectl();
    // The skip returns from SetUp, so no server is started and the test body does not run.
    if (kubectl_.empty()) GTEST_SKIP() << "kubectl is not installed; the real-client check of the emulator is skipped";
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path();
    fs::create_directories(dir_ / "home");
    emu_.InstallKorvaneCrds();
    ASSERT_TRUE(emu_.Start());
  }

  // Runs kubectl with HOME and its cache inside the test's private directory.
  ProcessResult Kubectl(const fs::path& kubeconfig, std::vector<std::string> args) {
    // The program path becomes argv[0], and the global flags go ahead of the subcommand that the
    // caller passes.
    args.insert(args.begin(), {kubectl_, "--kubeconfig", kubeconfig.string(), "--cache-dir", (dir_ / "cache").string(),
                               "--request-timeout", "30s"});
    // Built from scratch rather than inherited, so a KUBECONFIG or proxy setting of the person
    // running the tests cannot change the outcome.
    std::vector<std::string> env = {"HOME=" + (dir_ / "home").string(), "KUBECACHEDIR=" + (dir_ / "cache").string(),
                                    "PATH=/usr/bin:/bin"};
    // These hold pointers into the strings of `args` and `env`, so neither vector may change
    // between here and the spawn. Both arrays end in a null pointer, which is how the new process
    // finds their end.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    // Standard input is /dev/null, so a prompt meets end of file instead of hanging. Output goes
    // to files rather than pipes: a client that writes a lot cannot block on a full pipe while
    // this process sits in waitpid. O_TRUNC drops the output of the previous run.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ProcessResult run;
    // posix_spawn does not search PATH, hence the full path from FindKubectl. It returns 0 on
    // success and an error number otherwise.
    if (posix_spawn(&pid, kubectl_.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read after the wait, when the client has finished writing.
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }

  std::string kubectl_;
  // Declared before emu_, so it is destroyed after it.
  testutil::TempDir tmp_{"vantrell-kubectl"};
  fs::path dir_;  // tmp_'s path
  Emulator emu_;
};

// An empty `ns` leaves the namespace out, as a ClusterRoleBinding needs. The roleRef names a
// ClusterRole because both kinds of binding may refer to one, and the subject carries a namespace
// because a cluster-wide binding requires it.
Json BindingOfKind(const std::string& kind, const std::string& name, const std::string& ns) {
  Json b = {{"kind", kind}, {"apiVersion", "rbac.authorization.k8s.io/v1"}, {"metadata", {{"name", name}}}};
  if (!ns.empty()) b["metadata"]["namespace"] = ns;
  b["subjects"] = Json::array({{{"kind", "ServiceAccount"}, {"name", "sa"}, {"namespace", "ns1"}}});
  b["roleRef"] = {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "ClusterRole"}, {"name", "r"}};
  return b;
}

TEST_F(KubectlTest, ReadsAndWritesThroughTheEmulator) {
  // Put returns an empty string when it accepts the object. These three objects are what the steps
  // below read, patch and delete.
  ASSERT_EQ(emu_.Put({{"kind", "Function"},
                      {"apiVersion", "korvane.io/v1"},
                      {"metadata", {{"name", "hello"}, {"namespace", "default"}}},
                      {"spec", Json::object()}}),
            "");
  ASSERT_EQ(emu_.Put(BindingOfKind("RoleBinding", "existing", "ns1")), "");
  ASSERT_EQ(emu_.Put(BindingOfKind("ClusterRoleBinding", "doomed", "")), "");
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before kubectl opens it.
    std::ofstream(dir_ / "rb.json") << BindingOfKind("RoleBinding", "fresh", "ns1").dump();
  }
  const fs::path kubeconfig = dir_ / "kubeconfig";
  ASSERT_TRUE(emu_.WriteKubeconfig(kubeconfig.string()));

  // One client call with its expected effect. The steps share one emulator and run in order, so
  // each sees the changes of those before it; `out_contains` need only be a part of standard
  // output.
  struct Step {
    const char* what;
    std::vector<std::string> args;
    std::string out_contains;
    std::function<void()> check;  // asserts the emulator's state after the step
  };
  const std::vector<Step> steps = {
      {"get --raw",
       {"get", "--raw", "/apis/korvane.io/v1/functions"},
       "\"name\":\"hello\"",
       [&] { EXPECT_EQ(emu_.Requests().back().path, "/apis/korvane.io/v1/functions"); }},
      {"create -f",
       // No OpenAPI documents are served, so client-side validation is off.
       {"create", "--validate=false", "-f", (dir_ / "rb.json").string()},
       "rolebinding.rbac.authorization.k8s.io/fresh created",
       [&] { EXPECT_TRUE(emu_.Get("rbac.authorization.k8s.io", "rolebindings", "ns1", "fresh")); }},
      {"patch --type=json",
       {"patch", "rolebinding", "existing", "-n", "ns1", "--type=json", "-p",
        R"([{"op":"add","path":"/subjects/-","value":{"kind":"ServiceAccount","name":"sa2","namespace":"ns2"}}])"},
       "rolebinding.rbac.authorization.k8s.io/existing patched",
       [&] {
         auto rb = emu_.Get("rbac.authorization.k8s.io", "rolebindings", "ns1", "existing");
         // A failed ASSERT leaves only this lambda, so the remaining steps still run.
         ASSERT_TRUE(rb);
         // BindingOfKind wrote one subject and the "-" in the patch path appends, so the new one
         // must be at index 1.
         ASSERT_EQ((*rb)["subjects"].size(), 2u);
         EXPECT_EQ((*rb)["subjects"][1]["name"], "sa2");
       }},
      {"delete clusterrolebinding",
       {"delete", "clusterrolebinding", "doomed"},
       "clusterrolebinding.rbac.authorization.k8s.io \"doomed\" deleted",
       [&] { EXPECT_FALSE(emu_.Get("rbac.authorization.k8s.io", "clusterrolebindings", "", "doomed")); }},
      {"get through discovery",
       {"get", "rolebindings", "-n", "ns1", "-o", "name"},
       "rolebinding.rbac.authorization.k8s.io/existing",
       [] {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ProcessResult run = Kubectl(kubeconfig, s.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(s.out_contains), std::string::npos) << run.out << run.err;
    s.check();
  }
}

// Gives each kind of credential its own kubeconfig, makes the same request with it and compares
// the identity the emulator recorded with the expected one. A successful reply alone would not
// show which user was recognised.
TEST_F(KubectlTest, EachCredentialKindAuthenticates) {
  struct Case {
    const char* what;
    KubeconfigOptions options;
    std::string identity;
  };
  KubeconfigOptions relative;
  relative.credential = Credential::kClientCertFiles;
  relative.cert_cn = "relative-user";
  // kubectl resolves such paths against the directory of the kubeconfig, not against the one it
  // was started in.
  relative.relative_paths = true;
  const std::vector<Case> cases = {
      {"token", {.credential = Credential::kToken}, "admin"},
      {"token file", {.credential = Credential::kTokenFile, .ca_data = true}, "admin"},
      {"certificate files", {.credential = Credential::kClientCertFiles, .cert_cn = "file-user"}, "file-user"},
      {"certificate data", {.credential = Credential::kClientCertData, .cert_cn = "data-user"}, "data-user"},
      {"relative files", relative, "relative-user"},
      {"insecure", {.credential = Credential::kToken, .insecure_skip_tls_verify = true}, "admin"},
      {"basic", {.credential = Credential::kBasic}, "basic-user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Appended, not "k" + to_string(...): GCC 12 warns falsely (-Wrestrict) on that here.
    std::string name = "k";
    // The index of the case, taken from its address, which works because `c` is a reference into
    // the vector: the first case gets "k0", the seventh "k6".
    name += std::to_string(&c - cases.data());
    // A directory per case keeps files written for one credential from being used by another.
    const fs::path sub = dir_ / name;
    fs::create_directories(sub);
    ASSERT_TRUE(emu_.WriteKubeconfig((sub / "config").string(), c.options));
    // Ensures that the last recorded request below comes from this case.
    emu_.ClearRequests();
    ProcessResult run = Kubectl(sub / "config", {"get", "--raw", "/apis/korvane.io/v1/namespaces/default/functions"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Nothing has been stored in this test, but an empty list still names its kind.
    EXPECT_NE(run.out.find("\"kind\":\"FunctionList\""), std::string::npos) << run.out;
    // Guards the call to back(), which is undefined on an empty container.
    ASSERT_FALSE(emu_.Requests().empty());
    EXPECT_EQ(emu_.Requests().back().identity, c.identity);
  }
  // Without credentials kubectl gets 401 (and then asks for a user name on its closed stdin).
  ASSERT_TRUE(emu_.WriteKubeconfig((dir_ / "anonymous").string(), {.credential = Credential::kNone}));
  emu_.ClearRequests();
  ProcessResult refused = Kubectl(dir_ / "anonymous", {"get", "--raw", "/apis/korvane.io/v1/functions"});
  EXPECT_NE(refused.status, 0);
  ASSERT_FALSE(emu_.Requests().empty());
  // The first request is the one examined, since the client may send more after being refused.
  EXPECT_EQ(emu_.Requests().front().status, 401);
  EXPECT_EQ(emu_.Requests().front().identity, "");
}

}  // namespace
}  // namespace vantrell::emulator
