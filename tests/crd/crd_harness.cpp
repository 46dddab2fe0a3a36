#include "tests/crd/crd_harness.h"

#include <cstdlib>
#include <filesystem>

namespace vantrell::crdtest {

void CrdTest::SetUp() {
  testing::EmulatorOptions options;
  options.install_korvane_crds = Served();
  emu_ = std::make_unique<testing::Emulator>(options);
  ASSERT_TRUE(emu_->Start());
  std::string tmpl = (std::filesystem::temp_directory_path() / "vantrell-crd-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl;
  const std::string kubeconfig = dir_ + "/kubeconfig";
  ASSERT_TRUE(emu_->WriteKubeconfig(kubeconfig));
  ASSERT_EQ(setenv("KUBECONFIG", kubeconfig.c_str(), 1), 0);
  client_ = MakeClient();
  ASSERT_NE(client_.crdClient, nullptr);
  emu_->ClearRequests();
}

void CrdTest::TearDown() {
  if (emu_) emu_->Stop();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

crd::KorvaneClient CrdTest::MakeClient() {
  auto clients = crd::MakeKorvaneClient();
  EXPECT_TRUE(clients.has_value()) << clients.error().text();
  if (!clients) return {};
  return clients->korvaneClient;
}

}  // namespace vantrell::crdtest
