// The standalone program: starts from a state file, serves, and writes the final state.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/emulator/emulator.h"
#include "tests/emulator/test_client.h"
#include "tests/testutil/temp_dir.h"

// Runs the emulator binary as a child process and checks it from outside: its first output line,
// the files it writes, its HTTPS answers and its exit status. StartProgram spawns it and returns a
// Running, which StopProgram uses up by closing the pipes and reaping the child, so each Running
// is stopped once and not used afterwards. A temporary directory carries input files to the child
// and brings its certificate, credentials and saved state back to the test.
extern char** environ;

namespace vantrell::emulator {
namespace {

namespace fs = std::filesystem;

// The program started with `args`, its standard input and output on pipes; the port read from
// its first line (0 when it printed none).
struct Running {
  pid_t pid = 0;
  int port = 0;
  // Write end of the child's standard input; closing it is what gives the child end of file.
  int stdin_fd = -1;
  FILE* out = nullptr;
  std::string first_line;
};

Running StartProgram(std::vector<std::string> args) {
  Running r;
  int out_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // The child must not keep the parent's ends. If it held the write end of its own standard input,
  // it would not see end of file when StopProgram closes the parent's copy.
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  args.insert(args.begin(), VANTRELL_EMULATOR_BINARY);
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so the binary path is inserted first and `args`
  // stays unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&r.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) r.pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, fgets below sees end of file if the child
  // exits without printing, instead of blocking.
  close(out_pipe[1]);
  close(in_pipe[0]);
  r.stdin_fd = in_pipe[1];
  r.out = fdopen(out_pipe[0], "r");
  char line[256] = {};
  if (r.pid != 0 && fgets(line, sizeof line, r.out) != nullptr) {
    r.first_line = line;
    // A first line of another form leaves the port at 0, which callers read as "not serving".
    std::sscanf(line, "listening on https://127.0.0.1:%d", &r.port);
  }
  return r;
}

// Ends the program with SIGTERM, or only by closing its standard input; its exit status, or -1.
int StopProgram(Running& r, bool by_stdin = false) {
  if (!by_stdin) kill(r.pid, SIGTERM);
  // This must come before waitpid: with `by_stdin` the end of file is the only request to stop, so
  // waiting first would hang.
  close(r.stdin_fd);
  int status = 0;
  const bool waited = waitpid(r.pid, &status, 0) == r.pid;
  fclose(r.out);
  // A child killed by the signal has no exit status and gives -1, so expecting 0 also proves that
  // the program handles SIGTERM itself.
  return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadWritten(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Stops with SIGTERM, or by closing its standard input when started with --stdin.
TEST(EmulatorProgram, ServesStateFileAndSavesFinalState) {
  for (bool by_stdin : {false, true}) {
    SCOPED_TRACE(by_stdin ? "stdin closed" : "SIGTERM");
    const testutil::TempDir tmp("vantrell-emuprog");
    ASSERT_TRUE(tmp.ok());
    const fs::path dir = tmp.path();
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the program starts.
    std::ofstream(dir / "in.json")
        << R"({"rbac.authorization.k8s.io/v1beta1":{"clusterrolebindings":[{"metadata":{"name":"crb"},"roleRef":{"kind":"ClusterRole","name":"cluster-admin"}}]}})";
    std::vector<std::string> args = {"--state",     (dir / "in.json").string(), "--dir", dir.string(), "--crds",
                                     "--save-state"};
    if (by_stdin) args.push_back("--stdin");
    Running r = StartProgram(args);
    ASSERT_NE(r.pid, 0);
    ASSERT_NE(r.port, 0) << r.first_line;
    EXPECT_TRUE(fs::exists(dir / "ca.crt"));
    EXPECT_TRUE(fs::exists(dir / "kubeconfig"));

    // The program's server, reached with the CA and token of the kubeconfig it wrote.
    const std::string text = ReadWritten(dir / "kubeconfig");
    size_t at = text.find("token: \"");
    ASSERT_NE(at, std::string::npos);
    // The 8 is the length of `token: "`. With `at` 10 and the closing quote at 21, the token
    // starts at 18 and has 21 - 10 - 8 = 3 characters.
    std::string token = text.substr(at + 8, text.find('"', at + 8) - at - 8);
    HttpCall call;
    call.method = "DELETE";
    call.target = "/apis/rbac.authorization.k8s.io/v1beta1/clusterrolebindings/crb";
    call.auth.token = token;
    call.auth.ca_pem = ReadWritten(dir / "ca.crt");
    HttpAnswer a = SendTo("https://127.0.0.1:" + std::to_string(r.port), call);
    EXPECT_EQ(a.code, 200) << a.body;

    EXPECT_EQ(StopProgram(r, by_stdin), 0);

    // Read only after StopProgram has reaped the child, when the final state is complete.
    std::ifstream saved(dir / "state.json");
    Json state = Json::parse(saved);
    size_t crds = 0, bindings = 0;
    for (const Json& item : state["items"]) {
      crds += item["kind"] == "CustomResourceDefinition";
      bindings += item["kind"] == "ClusterRoleBinding";
    }
    EXPECT_EQ(crds, 9u);
    EXPECT_EQ(bindings, 0u);
  }
}

// A pod's view: the service-account files written for the account, whose requests are then
// authorized against the RBAC objects given.
TEST(EmulatorProgram, ServiceAccountFilesUnderEnforcedRbac) {
  const testutil::TempDir tmp("vantrell-emuprog");
  ASSERT_TRUE(tmp.ok());
  const fs::path dir = tmp.path();
  std::ofstream(dir / "rbac.json") << R"([
    {"apiVersion":"rbac.authorization.k8s.io/v1","kind":"ClusterRole","metadata":{"name":"lister"},
     "rules":[{"apiGroups":["korvane.io"],"resources":["functions"],"verbs":["list"]}]},
    {"apiVersion":"rbac.authorization.k8s.io/v1","kind":"ClusterRoleBinding","metadata":{"name":"lister"},
     "roleRef":{"apiGroup":"rbac.authorization.k8s.io","kind":"ClusterRole","name":"lister"},
     "subjects":[{"kind":"ServiceAccount","name":"hook","namespace":"ns1"}]}])";
  Running r = StartProgram({"--dir", dir.string(), "--crds", "--rbac", (dir / "rbac.json").string(),
                            "--service-account", "ns1/hook"});
  ASSERT_NE(r.port, 0) << r.first_line;
  const fs::path sa = dir / "serviceaccount";
  EXPECT_EQ(ReadWritten(sa / "namespace"), "ns1");
  EXPECT_EQ(ReadWritten(sa / "ca.crt"), ReadWritten(dir / "ca.crt"));
  const std::string token = ReadWritten(sa / "token");
  // An empty token fails here too, since searching for an empty string finds it at position 0.
  EXPECT_EQ(ReadWritten(dir / "kubeconfig").find(token), std::string::npos) << "the account's token is not the admin's";
  struct Case {
    std::string method, target;
    int code;
  };
  // The role grants only `list` on functions. A GET without an object name is authorized as `list`
  // and passes, while deleting the binding matches no rule.
  for (const Case& c : std::vector<Case>{
           {"GET", "/apis/korvane.io/v1/functions", 200},
           {"DELETE", "/apis/rbac.authorization.k8s.io/v1/clusterrolebindings/lister", 403},
       }) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpCall call;
    call.method = c.method;
    call.target = c.target;
    call.auth.token = token;
    call.auth.ca_pem = ReadWritten(dir / "ca.crt");
    HttpAnswer a = SendTo("https://127.0.0.1:" + std::to_string(r.port), call);
    EXPECT_EQ(a.code, c.code) << a.body;
    if (c.code == 403) {
      EXPECT_NE(a.body.find("system:serviceaccount:ns1:hook"), std::string::npos) << a.body;
    }
  }
  EXPECT_EQ(StopProgram(r), 0);
}

TEST(EmulatorProgram, RefusesBadAccountAndPolicy) {
  const testutil::TempDir tmp("vantrell-emuprog");
  ASSERT_TRUE(tmp.ok());
  const fs::path dir = tmp.path();
  std::ofstream(dir / "bad.json") << "{not json";
  const std::vector<std::vector<std::string>> cases = {
      {"--service-account", "hook"},    {"--service-account", "/hook"},        {"--service-account", "ns1/"},
      {"--service-account", "ns1/a/b"}, {"--rbac", (dir / "absent").string()}, {"--rbac", (dir / "bad.json").string()},
  };
  for (std::vector<std::string> args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    args.insert(args.begin(), {"--dir", dir.string()});
    Running r = StartProgram(args);
    EXPECT_EQ(r.port, 0) << r.first_line;
    // The child may have exited already, but until waitpid reaps it the signal does no harm and
    // its exit status is kept.
    EXPECT_NE(StopProgram(r), 0);
  }
}

}  // namespace
}  // namespace vantrell::emulator
