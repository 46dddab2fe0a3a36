// The fixture of the typed-client tests: a private emulator, a kubeconfig for it in a private
// directory (named by KUBECONFIG, each test runs in its own process) and a KorvaneClient.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crd/client.h"
#include "tests/emulator/emulator.h"
#include "tests/testutil/temp_dir.h"

namespace vantrell::crdtest {

inline constexpr const char* kGroupPath = "/apis/korvane.io/v1";

// A function with only its name and namespace set.
inline v1::Function MakeFunction(const std::string& ns, const std::string& name) {
  v1::Function f;
  f.Metadata.Name = name;
  f.Metadata.Namespace = ns;
  return f;
}

class CrdTest : public ::testing::Test {
 protected:
  // Whether the nine CRDs exist from the start (the resources are served).
  virtual bool Served() const { return true; }
  // The emulator's gzip threshold (EmulatorOptions::gzip_from_bytes); 0: never compressed.
  virtual size_t GzipFromBytes() const { return 0; }

  void SetUp() override;
  void TearDown() override;

  // Builds a KorvaneClient afresh from the kubeconfig (MakeKorvaneClient).
  crd::KorvaneClient MakeClient();

  std::vector<emulator::RecordedRequest> Requests() const { return emu_->Requests(); }

  std::unique_ptr<emulator::Emulator> emu_;
  testutil::TempDir dir_{"vantrell-crd"};
  crd::KorvaneClient client_;
};

}  // namespace vantrell::crdtest
