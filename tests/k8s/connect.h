// The in-process tests' way to a fresh emulator and to a REST configuration of the platform's
// resource group on it.
#pragma once

#include <memory>

#include "crd/client.h"
#include "k8s/rest.h"
#include "tests/emulator/emulator.h"
#include "tests/testutil/emulator_client.h"

namespace vantrell::k8stest {

using Fixture = testutil::EmulatorConnection;

// A connection to a started emulator; null when it did not start.
inline std::unique_ptr<Fixture> Connect(emulator::EmulatorOptions opts = {}) {
  auto f = std::make_unique<Fixture>();
  if (!testutil::ConnectToEmulator(*f, opts)) return nullptr;
  return f;
}

// `f`'s configuration for the platform's group (crd::configureClient).
inline k8s::RestConfig KorvaneConfig(const Fixture& f) {
  k8s::RestConfig cfg = f.config;
  crd::configureClient(cfg);
  return cfg;
}

}  // namespace vantrell::k8stest
