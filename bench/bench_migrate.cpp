// What the migration's writes cost: the whole task against the emulator on a fresh cluster
// (three role-binding writes, two deletes) and on a migrated one (reads and deletes only), for
// the binary given and, with --before, one built from another commit, the two taking turns in
// each round. Per run: the requests the emulator answered, the TLS handshakes it saw (what a
// transport that opens connections for its writes would pay) and the wall time.
//
// Usage: bench_migrate VANTRELL_BINARY [--before=OTHER_BINARY] [--rounds=N]   (default 20 rounds)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/emulator/emulator.h"

namespace {

using vantrell::emulator::Emulator;
using vantrell::emulator::Json;
using Clock = std::chrono::steady_clock;

Json ClusterAdmin(const std::string& name, const std::string& sa, const std::string& ns) {
  return {{"apiVersion", "rbac.authorization.k8s.io/v1beta1"},
          {"kind", "ClusterRoleBinding"},
          {"metadata", {{"name", name}}},
          {"subjects", {{{"kind", "ServiceAccount"}, {"name", sa}, {"namespace", ns}}}},
          {"roleRef", {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "ClusterRole"}, {"name", "cluster-admin"}}}};
}

// The role is passed as a ClusterRole name, but the object is a RoleBinding in "default", so the
// grant holds in that namespace alone. The fetcher account is in each binding; `with_builder`
// decides whether the builder account joins it.
Json Binding(const std::string& name, const std::string& role, bool with_builder) {
  Json subjects = {{{"kind", "ServiceAccount"}, {"name", "korvane-fetcher"}, {"namespace", "korvane-function"}}};
  if (with_builder)
    subjects.push_back({{"kind", "ServiceAccount"}, {"name", "korvane-builder"}, {"namespace", "korvane-builder"}});
  return {{"apiVersion", "rbac.authorization.k8s.io/v1beta1"},
          {"kind", "RoleBinding"},
          {"metadata", {{"name", name}, {"namespace", "default"}}},
          {"subjects", subjects},
          {"roleRef", {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "ClusterRole"}, {"name", role}}}};
}

// The starting state differs only in its bindings: a migrated cluster has the two namespaced ones,
// a fresh one the two cluster-admin ones. The package is there in both.
std::vector<Json> Cluster(bool migrated) {
  std::vector<Json> objects = {{{"apiVersion", "korvane.io/v1"},
                                {"kind", "Package"},
                                {"metadata", {{"name", "hello-pkg"}, {"namespace", "default"}}},
                                {"spec", {{"environment", {{"namespace", "default"}, {"name", "nodejs"}}}}}}};
  if (migrated) {
    objects.push_back(Binding("package-getter-binding", "package-getter", true));
    objects.push_back(Binding("secret-configmap-getter-binding", "secret-configmap-getter", false));
  } else {
    objects.push_back(ClusterAdmin("korvane-builder-crd", "korvane-builder", "korvane-builder"));
    objects.push_back(ClusterAdmin("korvane-fetcher-crd", "korvane-fetcher", "korvane-function"));
  }
  return objects;
}

struct Run {
  // Stays -1 unless the child was spawned and exited by itself, so a failed set-up or a death by
  // signal can be told from exit code 0.
  int status = -1;
  double ms = 0;
  size_t requests = 0;
  size_t handshakes = 0;
};

// Each run starts an emulator of its own and fills it again, because the program changes the
// cluster: a second run on the same one would no longer find it fresh.
Run RunOnce(const std::string& binary, bool migrated) {
  Run r;
  Emulator emu({.install_korvane_crds = true});
  if (!emu.Start()) return r;
  for (const Json& o : Cluster(migrated)) emu.Put(o);
  char dir[] = "/tmp/bench-migrate-XXXXXX";
  if (!mkdtemp(dir)) return r;
  const std::string kubeconfig = std::string(dir) + "/kubeconfig";
  if (!emu.WriteKubeconfig(kubeconfig)) return r;
  emu.ClearRequests();
  // Handshakes are counted as a difference from this reading, while the request log is emptied
  // just before; both leave the set-up out of the figures.
  const size_t handshakes = emu.Handshakes();
  const std::string env_kube = "KUBECONFIG=" + kubeconfig;
  // `envp` points into this string and the one before it, so both must outlive the spawn. The
  // child sees these two variables and nothing else of this process's environment.
  const std::string env_home = std::string("HOME=") + dir;
  std::vector<std::string> argv = {binary, "--fn-pod-namespace=korvane-function",
                                   "--envbuilder-namespace=korvane-builder"};
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which must not grow or change from here until the
  // spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  char* envp[] = {const_cast<char*>(env_kube.c_str()), const_cast<char*>(env_home.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both output streams are discarded, so terminal speed does not enter the timing and the table
  // stays readable.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto start = Clock::now();
  // No PATH search is made: the binary must be given as a path. The time covers process start, the
  // task and the exit, but not the emulator's start.
  if (posix_spawn(&pid, binary.c_str(), &fa, nullptr, args.data(), envp) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  // Read after the child has been waited for, so its last requests are included.
  r.requests = emu.Requests().size();
  r.handshakes = emu.Handshakes() - handshakes;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}

// Takes a copy, so the caller's order is kept. For an even count it gives the upper of the two
// middle values: with 20 runs, `v[10]`, the eleventh smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s VANTRELL_BINARY [--before=OTHER_BINARY] [--rounds=N]\n", argv[0]);
    return 2;
  }
  // "this" must stay first: the ratio at the end divides the first median by the second.
  std::vector<std::pair<std::string, std::string>> binaries = {{"this", argv[1]}};
  int rounds = 20;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--before=", 0) == 0) {
      binaries.emplace_back("before", arg.substr(9));
    } else if (arg.rfind("--rounds=", 0) == 0) {
      // Text that is no number gives 0 and is raised to 1, so there is at least one run for the
      // minimum and `back()` below.
      rounds = std::max(1, std::atoi(arg.c_str() + 9));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  std::printf("%-9s %-7s %8s %10s %9s %9s %6s\n", "cluster", "binary", "requests", "handshakes", "best ms", "median ms",
              "status");
  for (bool migrated : {false, true}) {
    // Indexed by binary, then by round. The inner loop goes over the binaries, so a slow spell of
    // the machine falls on both rather than on one.
    std::vector<std::vector<Run>> runs(binaries.size());
    for (int round = 0; round < rounds; ++round)
      for (size_t b = 0; b < binaries.size(); ++b) runs[b].push_back(RunOnce(binaries[b].second, migrated));
    std::vector<double> medians;
    for (size_t b = 0; b < binaries.size(); ++b) {
      std::vector<double> ms;
      int status = 0;
      for (const Run& r : runs[b]) {
        ms.push_back(r.ms);
        status = std::max(status, r.status);
      }
      medians.push_back(Median(ms));
      // Requests and handshakes are those of the last round; the times are taken over all rounds.
      std::printf("%-9s %-7s %8zu %10zu %9.2f %9.2f %6d\n", migrated ? "migrated" : "fresh", binaries[b].first.c_str(),
                  runs[b].back().requests, runs[b].back().handshakes, *std::min_element(ms.begin(), ms.end()),
                  medians.back(), status);
    }
    // Printed for exactly two binaries. Medians of 45 ms and 50 ms give 0.900: below 1, the first
    // binary is faster.
    if (medians.size() == 2 && medians[1] > 0)
      std::printf("%-9s median this/before: %.3f\n", migrated ? "migrated" : "fresh", medians[0] / medians[1]);
  }
  return 0;
}
