// The move of the platform's builder and fetcher service accounts from cluster-admin cluster
// role bindings to narrow role bindings in "default".
#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/commonrbacutil.h"
#include "common/migration.h"
#include "k8s/errors.h"
#include "support/log.h"
#include "vantrell/fatal.h"
#include "vantrell/vantrell.h"

namespace vantrell::task {

namespace {

using common::kClusterAdminBindings;
using common::kPackageGetterBinding;
using common::kSecretConfigmapGetterBinding;
constexpr std::string_view kDefaultNs = common::kRoleBindingNamespace;

// Lists through `client` up to MaxRetries times, streamed: only the items are counted, so
// memory does not grow with the namespace. Yields whether the answer held an item, or the last
// attempt's error.
template <class Client>
Expected<bool> listHoldsItem(Client& client) {
  Error last;
  for (int attempt = 0; attempt < MaxRetries; ++attempt) {
    size_t items = 0;
    auto answer = client.ListEach(k8s::ListOptions{}, [&items](const auto&) { ++items; });
    if (answer) return items > 0;
    last = std::move(answer.error());
  }
  return Fail(std::move(last));
}

}  // namespace

Expected<void> PreUpgradeTaskClient::deleteClusterRoleBinding(const std::string& clusterRoleBinding) {
  Error last;
  for (int attempt = 0; attempt < MaxRetries; ++attempt) {
    auto deleted = k8sClient->RbacV1beta1().ClusterRoleBindings().Delete(clusterRoleBinding, k8s::DeleteOptions{});
    if (deleted || k8s::IsNotFound(deleted.error())) return {};
    last = std::move(deleted.error());
  }
  return Fail(std::move(last));
}

void PreUpgradeTaskClient::RemoveClusterAdminRolesForKorvaneSAs() {
  for (std::string_view name : kClusterAdminBindings) {
    if (auto deleted = deleteClusterRoleBinding(std::string(name)); !deleted) {
      fatal(fmt::format("Error deleting rolebinding : {}, err : {}", name, deleted.error().text()));
    }
  }
  support::LogInfo("Removed cluster admin privileges for korvane-builder and korvane-fetcher Service Accounts");
}

bool PreUpgradeTaskClient::NeedRoleBindings() {
  const std::string ns(kDefaultNs);
  std::optional<Error> failed;

  auto packages = listHoldsItem(*korvaneClient.Packages(ns));
  if (packages && *packages) return true;
  if (!packages) failed = std::move(packages.error());

  auto functions = listHoldsItem(*korvaneClient.Functions(ns));
  if (functions && *functions) return true;
  if (!functions) failed = std::move(functions.error());

  // A list that was never answered proves nothing: treating it as empty would leave the
  // platform's accounts without access to "default" and report success.
  if (failed) {
    fatal(fmt::format("Error: {} listing korvane objects in default namespace even after {} retries", failed->text(),
                      MaxRetries));
  }
  return false;
}

void PreUpgradeTaskClient::SetupRoleBindings() {
  if (!NeedRoleBindings()) {
    support::LogInfo("No korvane objects found, so no role-bindings to create");
    return;
  }
  for (const common::RoleBindingStep& step : common::RoleBindingSteps(fnPodNs, envBuilderNs)) {
    auto done = common::SetupRoleBinding(k8sClient, std::string(step.roleBinding), std::string(kDefaultNs),
                                         std::string(step.role), "ClusterRole", std::string(step.sa), step.saNs);
    if (!done) {
      fatal(fmt::format("Error setting up rolebinding {} for {}.{} service account", step.roleBinding, step.sa,
                        step.saNs));
    }
  }
  support::LogInfo(fmt::format("Created role-bindings : {} and {} in default namespace", kPackageGetterBinding,
                               kSecretConfigmapGetterBinding));
}

}  // namespace vantrell::task
