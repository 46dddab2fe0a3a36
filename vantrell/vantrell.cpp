#include "vantrell/vantrell.h"

#include <fmt/format.h>

#include "k8s/errors.h"
#include "support/log.h"
#include "vantrell/fatal.h"

namespace vantrell::task {

Expected<PreUpgradeTaskClient> makePreUpgradeTaskClient(const std::string& fnPodNs, const std::string& envBuilderNs) {
  auto clients = crd::MakeKorvaneClient();
  if (!clients) {
    support::LogError("Error making korvane client");
    return Fail(std::move(clients.error()));
  }
  return PreUpgradeTaskClient{std::move(clients->korvaneClient), std::move(clients->kubernetesClient),
                              std::move(clients->apiExtClient), fnPodNs, envBuilderNs};
}

bool PreUpgradeTaskClient::IsKorvaneReInstall() {
  const std::string name = "functions." + std::string(crd::resourceGroup);
  Error last;
  // Four failed gets followed by a success on the fifth still return true; `last` is read only
  // once all five have failed.
  for (int attempt = 0; attempt < MaxRetries; ++attempt) {
    auto crd = apiExtClient->ApiextensionsV1beta1().CustomResourceDefinitions().Get(name, k8s::GetOptions{});
    if (crd) return true;
    if (k8s::IsNotFound(crd.error())) return false;
    last = std::move(crd.error());
  }
  // Saying "nothing to do" here would let the upgrade go on unchecked on a cluster whose
  // state is unknown.
  fatal(fmt::format("Error: {} getting the functions CRD even after {} retries", last.text(), MaxRetries));
}

int Run(const std::string& fnPodNs, const std::string& envBuilderNs) {
  auto client = makePreUpgradeTaskClient(fnPodNs, envBuilderNs);
  if (!client) {
    support::LogInfo(fmt::format("Error creating a crd client : {}, please retry helm upgrade", client.error().text()));
    return 1;
  }
  if (!client->IsKorvaneReInstall()) {
    support::LogInfo("Nothing to do since CRDs are not present on the cluster");
    return 0;
  }
  client->VerifyFunctionSpecReferences();
  // Grant before revoke: the accounts get their role bindings before their cluster-admin
  // bindings go, so that a run that stops anywhere leaves each account one or the other.
  client->SetupRoleBindings();
  client->RemoveClusterAdminRolesForKorvaneSAs();
  return 0;
}

}  // namespace vantrell::task
