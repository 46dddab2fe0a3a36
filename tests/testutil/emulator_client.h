// An emulator and a client configuration for it, for the in-process client tests: the emulator
// writes its default kubeconfig into a private directory, which is loaded and whose credentials
// are resolved as the binary does. Header-only; a target including it links vantrell_k8s and
// vantrell_emulator.
#pragma once

#include <memory>
#include <utility>

#include "k8s/auth.h"
#include "k8s/config.h"
#include "tests/emulator/emulator.h"
#include "tests/testutil/temp_dir.h"

namespace vantrell::testutil {

// The directory is declared first so that it outlives the emulator it was written for.
struct EmulatorConnection {
  TempDir dir{"vantrell-client"};
  std::unique_ptr<emulator::Emulator> emu;
  k8s::RestConfig config;
};

// Starts an emulator with `options` in `c` and fills `c.config` from the kubeconfig it writes
// to c.dir ("kubeconfig"). False when any step fails.
inline bool ConnectToEmulator(EmulatorConnection& c, emulator::EmulatorOptions options = {}) {
  if (!c.dir.ok()) return false;
  c.emu = std::make_unique<emulator::Emulator>(std::move(options));
  if (!c.emu->Start()) return false;
  const std::string kubeconfig = c.dir.File("kubeconfig");
  if (!c.emu->WriteKubeconfig(kubeconfig)) return false;
  auto cfg = k8s::LoadKubeconfig(kubeconfig);
  if (!cfg || !k8s::ResolveCredentials(*cfg)) return false;
  c.config = *std::move(cfg);
  return true;
}

}  // namespace vantrell::testutil
