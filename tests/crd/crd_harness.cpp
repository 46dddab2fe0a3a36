/*
 * Gives each test its own running emulator and a client built from the kubeconfig written for it.
 * KUBECONFIG has to be set before MakeClient runs.
 */
#include "tests/crd/crd_harness.h"

#include <cstdlib>

namespace vantrell::crdtest {

void CrdTest::SetUp() {
  emulator::EmulatorOptions options;
  options.install_korvane_crds = Served();
  options.gzip_from_bytes = GzipFromBytes();
  emu_ = std::make_unique<emulator::Emulator>(options);
  ASSERT_TRUE(emu_->Start());
  ASSERT_TRUE(dir_.ok());
  const std::string kubeconfig = dir_.File("kubeconfig");
  ASSERT_TRUE(emu_->WriteKubeconfig(kubeconfig));
  ASSERT_EQ(setenv("KUBECONFIG", kubeconfig.c_str(), 1), 0);
  client_ = MakeClient();
  ASSERT_NE(client_.crdClient, nullptr);
  // Drops whatever was recorded during set-up, so that a test counts only its own requests.
  emu_->ClearRequests();
}

void CrdTest::TearDown() {
  if (emu_) emu_->Stop();
}

crd::KorvaneClient CrdTest::MakeClient() {
  auto clients = crd::MakeKorvaneClient();
  EXPECT_TRUE(clients.has_value()) << clients.error().text();
  if (!clients) return {};
  return clients->korvaneClient;
}

}  // namespace vantrell::crdtest
