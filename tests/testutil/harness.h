// Helpers of the client-layer tests: private temp dirs, files, and running the real binary.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/emulator/emulator.h"
#include "tests/testutil/temp_dir.h"

namespace vantrell::k8stest {

// A private directory removed with its content at the end of the test.
using TempDir = testutil::TempDir;

void WriteFile(const std::string& path, const std::string& content, int mode = 0600);

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `argv` with exactly the environment `env` (plus PATH), capturing both streams.
RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

// Runs the vantrell binary with both namespace options; `env` as for RunProgram.
RunResult RunVantrell(const std::map<std::string, std::string>& env);

// Paths of the recorded requests, "METHOD path".
std::vector<std::string> RequestLines(const emulator::Emulator& emu);

inline constexpr const char* kCrdPathBeta =
    "/apis/apiextensions.k8s.io/v1beta1/customresourcedefinitions/functions.korvane.io";
inline constexpr const char* kCrdPathV1 = "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/functions.korvane.io";

// A kubeconfig for the emulator whose user entry is `user_yaml` (indented by four spaces, one
// key per line), with the emulator's CA file.
std::string KubeconfigWithUser(const emulator::Emulator& emu, const std::string& user_yaml);

}  // namespace vantrell::k8stest
