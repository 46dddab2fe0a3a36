// vantrell-emulator: the local API server emulator as a program, for the demo and benchmarks.
//
//   vantrell-emulator [--state FILE] --dir DIR [--port N] [--no-v1beta1] [--crds]
//                     [--save-state] [--stdin] [--access-log]
//                     [--rbac FILE] [--service-account NAMESPACE/NAME]
//
// Loads the cluster state, writes DIR/kubeconfig (bearer token, CA file) and DIR/ca.crt,
// prints "listening on https://127.0.0.1:PORT" and serves until SIGTERM or SIGINT (with
// --stdin also until standard input is closed). With --save-state it writes the final state
// to DIR/state.json on exit. --rbac enforces the RBAC objects of FILE (JSON: one object, an
// array or a List) for service accounts; --service-account writes a pod's service-account
// files for that account (token, ca.crt, namespace) into DIR/serviceaccount.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/emulator/emulator.h"

namespace {

std::string HexByte(unsigned char byte) {
  static const char digits[] = "0123456789abcdef";
  return {digits[byte >> 4], digits[byte & 15]};
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "vantrell-emulator: %s\nusage: vantrell-emulator [--state FILE] --dir DIR "
               "[--port N] [--no-v1beta1] [--crds] [--save-state] [--stdin] [--access-log] "
               "[--rbac FILE] [--service-account NAMESPACE/NAME]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string state, dir, rbac, service_account;
  vantrell::emulator::EmulatorOptions options;
  bool save_state = false, watch_stdin = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--state" || arg == "--dir" || arg == "--port" || arg == "--rbac" || arg == "--service-account") {
      const char* v = value();
      if (!v) return Usage(("missing value for " + arg).c_str());
      if (arg == "--state") state = v;
      if (arg == "--dir") dir = v;
      if (arg == "--port") options.port = std::atoi(v);
      if (arg == "--rbac") rbac = v;
      if (arg == "--service-account") service_account = v;
    } else if (arg == "--no-v1beta1") {
      options.serve_v1beta1 = false;
    } else if (arg == "--crds") {
      options.install_korvane_crds = true;
    } else if (arg == "--save-state") {
      save_state = true;
    } else if (arg == "--stdin") {
      watch_stdin = true;
    } else if (arg == "--access-log") {
      options.access_log = true;
    } else {
      return Usage(("unknown argument " + arg).c_str());
    }
  }
  if (dir.empty()) return Usage("--dir is required");
  const size_t slash = service_account.find('/');
  if (!service_account.empty() && (slash == 0 || slash == std::string::npos || slash + 1 == service_account.size() ||
                                   service_account.find('/', slash + 1) != std::string::npos))
    return Usage("--service-account needs NAMESPACE/NAME");

  // Block the stop signals in every thread (the server's threads inherit the mask); the main
  // thread takes them with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  vantrell::emulator::Emulator emulator(options);
  if (!state.empty()) {
    if (std::string error = emulator.LoadStateFile(state); !error.empty()) {
      std::fprintf(stderr, "vantrell-emulator: %s\n", error.c_str());
      return 1;
    }
  }
  if (!rbac.empty()) {
    std::string error;
    std::ifstream in(rbac, std::ios::binary);
    if (!in) {
      error = "cannot read " + rbac;
    } else {
      try {
        error = emulator.EnforceRbac(vantrell::emulator::Json::parse(in));
      } catch (const std::exception& e) {
        error = rbac + ": " + e.what();
      }
    }
    if (!error.empty()) {
      std::fprintf(stderr, "vantrell-emulator: %s\n", error.c_str());
      return 1;
    }
  }
  if (!emulator.Start()) return 1;
  std::ofstream(dir + "/ca.crt") << emulator.ca_pem();
  if (!service_account.empty()) {
    // What the kubelet mounts at /var/run/secrets/kubernetes.io/serviceaccount.
    const std::string ns = service_account.substr(0, slash), name = service_account.substr(slash + 1);
    std::string token = "sa-token-";
    std::ifstream random("/dev/urandom", std::ios::binary);
    for (int i = 0; i < 16; ++i) token += HexByte(static_cast<unsigned char>(random.get()));
    emulator.AddToken(token, "system:serviceaccount:" + ns + ":" + name);
    const std::string sa = dir + "/serviceaccount";
    std::error_code ec;
    std::filesystem::create_directory(sa, ec);
    std::ofstream(sa + "/token") << token;
    std::ofstream(sa + "/ca.crt") << emulator.ca_pem();
    std::ofstream out(sa + "/namespace");
    out << ns;
    if (ec || !out) {
      std::fprintf(stderr, "vantrell-emulator: cannot write %s\n", sa.c_str());
      return 1;
    }
  }
  if (!emulator.WriteKubeconfig(dir + "/kubeconfig")) {
    std::fprintf(stderr, "vantrell-emulator: cannot write %s/kubeconfig\n", dir.c_str());
    return 1;
  }
  std::printf("listening on %s\n", emulator.url().c_str());
  std::fflush(stdout);

  if (watch_stdin) {
    std::thread([] {
      char buf[256];
      while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      kill(getpid(), SIGTERM);
    }).detach();
  }
  int received = 0;
  sigwait(&stop_signals, &received);
  emulator.Stop();
  if (save_state) {
    std::ofstream out(dir + "/state.json");
    out << emulator.DumpState().dump(2) << "\n";
    if (!out) {
      std::fprintf(stderr, "vantrell-emulator: cannot write %s/state.json\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
