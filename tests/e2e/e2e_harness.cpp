/*
 * Turns test tables into seeded emulators and runs of the binary into values that compare exactly.
 * StartCluster stores the objects; scripted faults are added next; then RunAgainst runs the binary
 * to its end and returns an Outcome, or a Started keeps it as a child process to be polled, waited
 * for or killed. Both pass standard error through Normalize, so it matches text built with Info
 * and Plain. The request log lives in the emulator and grows across runs; RunAgainst empties it
 * first, a Started does not.
 */
#include "tests/e2e/e2e_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "tests/testutil/harness.h"

namespace vantrell::e2e {

Json FunctionObj(const std::string& ns, const std::string& name, const Refs& secrets, const Refs& configmaps,
                 const std::string& pkgNs, const std::string& pkgName) {
  // Starting from Json::array() makes an empty list come out as [] and not as null.
  auto refs = [](const Refs& list) {
    Json out = Json::array();
    for (const auto& [refNs, refName] : list) out.push_back({{"namespace", refNs}, {"name", refName}});
    return out;
  };
  return {{"apiVersion", "korvane.io/v1"},
          {"kind", "Function"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec",
           {{"environment", {{"namespace", ns}, {"name", "nodejs"}}},
            {"package", {{"packageref", {{"namespace", pkgNs}, {"name", pkgName}}}, {"functionName", "handler"}}},
            {"secrets", refs(secrets)},
            {"configmaps", refs(configmaps)},
            {"resources", Json::object()},
            {"InvokeStrategy", {{"StrategyType", "execution"}}}}}};
}

Json LocalFunction(const std::string& ns, const std::string& name) {
  // For ("default", "hello") the references are default/hello-secret, default/hello-config and the
  // package default/hello-pkg; none of these objects is created here.
  return FunctionObj(ns, name, {{ns, name + "-secret"}}, {{ns, name + "-config"}}, ns, name + "-pkg");
}

Json PackageObj(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "korvane.io/v1"},
          {"kind", "Package"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", {{"environment", {{"namespace", ns}, {"name", "nodejs"}}}}}};
}

Json ClusterAdminBinding(const std::string& name, const std::string& sa, const std::string& saNs) {
  // The extra braces around the subject make "subjects" an array of one object; without them it
  // would be a plain object.
  return {{"apiVersion", "rbac.authorization.k8s.io/v1beta1"},
          {"kind", "ClusterRoleBinding"},
          {"metadata", {{"name", name}}},
          {"subjects", {{{"kind", "ServiceAccount"}, {"name", sa}, {"namespace", saNs}}}},
          {"roleRef", {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "ClusterRole"}, {"name", "cluster-admin"}}}};
}

std::vector<Json> PlatformClusterAdminBindings() {
  // The same binding names are spelled out in kBuilderCrb, kFetcherCrb and kUntouched, so they
  // must change together.
  return {ClusterAdminBinding("korvane-builder-crd", "korvane-builder", kBuilderNs),
          ClusterAdminBinding("korvane-fetcher-crd", "korvane-fetcher", kFnNs)};
}

std::vector<Json> With(std::vector<Json> objects) {
  std::vector<Json> all = PlatformClusterAdminBindings();
  all.insert(all.end(), objects.begin(), objects.end());
  return all;
}

Json RoleBindingObj(const std::string& name, const std::string& role,
                    const std::vector<std::vector<std::string>>& subjects) {
  Json subs = Json::array();
  // at() throws on a subject with fewer than three parts instead of reading past its end.
  for (const auto& s : subjects) subs.push_back({{"kind", s.at(0)}, {"name", s.at(1)}, {"namespace", s.at(2)}});
  return {{"apiVersion", "rbac.authorization.k8s.io/v1beta1"},
          {"kind", "RoleBinding"},
          {"metadata", {{"name", name}, {"namespace", "default"}}},
          {"subjects", subs},
          {"roleRef", {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "ClusterRole"}, {"name", role}}}};
}

Fault NamedNotFound(const std::string& method, const std::string& path, const std::string& name,
                    const std::string& message, int count) {
  Fault f = Fault::StatusAnswer(method, path, 404, "NotFound", message, count);
  f.details = Fault::Details::kNamed;
  f.details_name = name;
  return f;
}

// The space before the newline is part of the expected text, since whole strings are compared. The
// message goes in unescaped.
std::string Info(const std::string& msg) { return "level=info msg=\"" + msg + "\" \n"; }

std::string Plain(const std::string& msg) { return "plain: " + msg + "\n"; }

std::string Normalize(const std::string& err) {
  // (?m) lets ^ match at every line start. The raw string needs its own delimiter because the
  // pattern itself contains a parenthesis followed by a quote.
  static const RE2 kLevelledTime(R"re((?m)^time="\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})" )re");
  static const RE2 kPlainTime(R"((?m)^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::string out = err;
  RE2::GlobalReplace(&out, kLevelledTime, "");
  RE2::GlobalReplace(&out, kPlainTime, "plain: ");
  return out;
}

std::unique_ptr<Emulator> StartCluster(const std::vector<Json>& objects, EmulatorOptions options) {
  // Overrides whatever the caller set; the options are a copy, so the caller's own stay unchanged.
  options.install_korvane_crds = true;
  auto emu = std::make_unique<Emulator>(options);
  if (!emu->Start()) return nullptr;
  for (const Json& o : objects) {
    if (std::string error = emu->Put(o); !error.empty()) {
      // Marks the test failed but goes on, so one run reports every object that was refused.
      ADD_FAILURE() << "cannot store " << o.dump() << ": " << error;
    }
  }
  emu->ClearRequests();
  return emu;
}

Outcome RunAgainst(Emulator& emu) {
  k8stest::TempDir dir;
  const std::string kubeconfig = dir.File("kubeconfig");
  EXPECT_TRUE(emu.WriteKubeconfig(kubeconfig));
  // Needed again here because a test may run the binary several times on one emulator, and the
  // Outcome must list this run's requests only.
  emu.ClearRequests();
  k8stest::RunResult r = k8stest::RunVantrell({{"KUBECONFIG", kubeconfig}, {"HOME", dir.path()}});
  Outcome o;
  o.exit_code = r.exit_code;
  o.err = Normalize(r.err);
  o.out = r.out;
  for (const auto& req : emu.Requests()) {
    // A query of limit=5 on /a with answer 200 is logged as "GET /a?limit=5 200"; without a query
    // there is no question mark.
    o.requests.push_back(Req(req.method, req.path + (req.query.empty() ? "" : "?" + req.query), req.status));
  }
  o.state = ClusterState(emu);
  // Searches the raw text, so nothing that Normalize takes out can hide a match.
  EXPECT_EQ(r.err.find(emu.default_token()), std::string::npos) << "token leaked";
  return o;
}

Started::Started(Emulator& emu, const std::string& token) {
  const std::string kubeconfig = dir_.File("kubeconfig");
  emulator::KubeconfigOptions options;
  options.token = token;
  // On failure pid_ stays -1: ok() is then false, Ended() true, and Kill() does nothing.
  if (!dir_.ok() || !emu.WriteKubeconfig(kubeconfig, options)) {
    ADD_FAILURE() << "cannot write a kubeconfig";
    return;
  }
  const std::vector<std::string> argv = {VANTRELL_PATH, std::string("--fn-pod-namespace=") + kFnNs,
                                         std::string("--envbuilder-namespace=") + kBuilderNs};
  // This is the child's whole environment; nothing is inherited from the test process.
  const std::vector<std::string> env = {"KUBECONFIG=" + kubeconfig, "HOME=" + dir_.path(),
                                        "PATH=/usr/local/bin:/usr/bin:/bin"};
  // These arrays point into the strings of argv and env, which must stay alive and unchanged until
  // posix_spawn returns. Each ends with the null pointer that posix_spawn requires.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Output goes to files and not pipes, so the child cannot block on a full pipe and Err() can
  // read while it runs.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, dir_.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, dir_.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error number directly; pid_ is set only on success.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << VANTRELL_PATH;
    return;
  }
  pid_ = pid;
}

Started::~Started() {
  // Ended() first collects a child that has already exited; Kill() also waits, so the process is
  // gone before dir_ is destroyed.
  if (pid_ > 0 && !Ended()) Kill();
}

namespace {
// Exit status 3 gives 3, and SIGKILL (9) gives 137. The result is never negative, so exit_code_ >=
// 0 can mean "already collected".
int StatusOf(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }
}  // namespace

bool Started::Ended() {
  if (pid_ <= 0 || exit_code_ >= 0) return true;
  int wstatus = 0;
  const pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
  // waitpid with WNOHANG returns 0 while the child still runs.
  if (r != pid_) return false;
  exit_code_ = StatusOf(wstatus);
  return true;
}

int Started::Wait() {
  // A collected child must not be waited for again, as its pid is no longer ours.
  if (pid_ <= 0 || exit_code_ >= 0) return exit_code_;
  int wstatus = 0;
  // A signal handled by the test process can interrupt the wait, which is then simply repeated.
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  exit_code_ = StatusOf(wstatus);
  return exit_code_;
}

void Started::Kill() {
  // After collection the system may give the pid to another process, so no signal is sent.
  if (pid_ <= 0 || exit_code_ >= 0) return;
  ::kill(pid_, SIGKILL);
  // Collects the status: 137 after the kill, or the child's own if it had ended just before.
  Wait();
}

std::string Started::Err() const {
  std::ifstream f(dir_.File("stderr"), std::ios::binary);
  std::stringstream ss;
  // Inserting an empty file sets the stream's fail bit, but str() still returns an empty string.
  ss << f.rdbuf();
  return Normalize(ss.str());
}

std::vector<std::string> ClusterState(const Emulator& emu) {
  std::vector<std::string> out;
  for (const Json& crb : emu.List("rbac.authorization.k8s.io", "clusterrolebindings")) {
    // Only the name is recorded, so a change of subject or role in such a binding does not show in
    // the state.
    out.push_back("ClusterRoleBinding " + crb["metadata"]["name"].get<std::string>());
  }
  for (const Json& rb : emu.List("rbac.authorization.k8s.io", "rolebindings")) {
    std::string line = "RoleBinding " + rb["metadata"].value("namespace", "") + "/" +
                       rb["metadata"]["name"].get<std::string>() + " -> " + rb["roleRef"].value("kind", "") + "/" +
                       rb["roleRef"].value("name", "") + ":";
    // Without subjects the line ends at the colon. With one it reads, for example, "RoleBinding
    // default/b -> ClusterRole/r: ServiceAccount a.n".
    if (rb.contains("subjects") && rb["subjects"].is_array()) {
      bool first = true;
      for (const Json& s : rb["subjects"]) {
        line += (first ? " " : ", ") + s.value("kind", "") + " " + s.value("name", "") + "." + s.value("namespace", "");
        first = false;
      }
    }
    out.push_back(line);
  }
  return out;
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Row.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

void ExpectRow(const Row& row) {
  auto emu = StartCluster(row.objects);
  ASSERT_TRUE(emu);
  // Faults go in after the objects are stored, so that they are left for the run itself.
  for (const Fault& f : row.faults) emu->AddFault(f);
  const Outcome o = RunAgainst(*emu);
  EXPECT_EQ(o.requests, row.requests);
  EXPECT_EQ(o.err, row.err);
  EXPECT_EQ(o.exit_code, row.exit_code) << o.err;
  EXPECT_EQ(o.state, row.state);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(emu->PendingFaults(), 0u) << "a scripted fault was never reached";
}

// Logged and expected entries are both built here, so their format cannot drift apart.
std::string Req(const std::string& method, const std::string& path, int status) {
  return method + " " + path + " " + std::to_string(status);
}

std::vector<std::string> VerifiedPrefix() { return {Req("GET", kCrdGet, 200), Req("GET", kFunctionsAll, 200)}; }

std::vector<std::string> Seq(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Zero gives an empty sequence; n must not be negative, as it is converted to an unsigned size.
std::vector<std::string> Times(int n, const std::string& line) { return std::vector<std::string>(n, line); }

}  // namespace vantrell::e2e
