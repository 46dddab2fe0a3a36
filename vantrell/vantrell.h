// The pre-upgrade task after its command line has been parsed: its record of cluster clients
// and namespaces, re-install detection, and the run sequence.
#pragma once

#include <memory>
#include <string>

#include "crd/client.h"
#include "k8s/clientset.h"
#include "support/error.h"

namespace vantrell::task {

// Attempts of every retried cluster call of the task, made one directly after the other.
inline constexpr int MaxRetries = 5;

// The task's one record, made once per run and kept until the process ends.
struct PreUpgradeTaskClient {
  crd::KorvaneClient korvaneClient;
  std::shared_ptr<k8s::Clientset> k8sClient;
  std::shared_ptr<k8s::ApiextensionsClientset> apiExtClient;
  std::string fnPodNs;
  std::string envBuilderNs;

  // Whether the custom resource definition of functions is on the cluster: true when the get
  // succeeds, false at once when it is not found. Other failures are retried; when all
  // MaxRetries attempts fail so, the platform's state is unknown and the process ends through
  // fatal with "Error: <last error> getting the functions CRD even after 5 retries".
  bool IsKorvaneReInstall();

  // The pre-upgrade steps, run in this order: the verification, the role bindings, then the
  // removal of the cluster-admin bindings. Each returns normally or ends the process through
  // fatal.

  // Lists the functions of all namespaces (up to MaxRetries attempts) and returns when none
  // references a secret, config map or package of another namespace. Otherwise ends the
  // process with every offending reference, in list order, as the error-list text.
  void VerifyFunctionSpecReferences();
  // Deletes "korvane-builder-crd", then "korvane-fetcher-crd" (absent counts as deleted); ends
  // the process with "Error deleting rolebinding : <name>, err : <err>" when one cannot be.
  void RemoveClusterAdminRolesForKorvaneSAs();
  // When NeedRoleBindings, makes the fetcher account a subject of "package-getter-binding" and
  // "secret-configmap-getter-binding" in "default" and the builder account of the first;
  // ends the process at the first step that fails, leaving earlier steps in place.
  void SetupRoleBindings();

  // Deletes the cluster role binding `clusterRoleBinding` in at most MaxRetries attempts. No
  // error when it is gone (deleted now or not found); otherwise the last attempt's error.
  // Logs nothing.
  Expected<void> deleteClusterRoleBinding(const std::string& clusterRoleBinding);

  // Whether "default" holds a package or, failing that, a function. Each list is retried up to
  // MaxRetries attempts; the function list is made only when the package list gave no item.
  // False only when both lists were answered and empty. When a list failed every attempt and
  // no item was found, whether bindings are needed is unknown: the process ends through fatal
  // with "Error: <last error> listing korvane objects in default namespace even after 5 retries".
  bool NeedRoleBindings();
};

// Builds the record from MakeKorvaneClient's three clients and the two namespaces. On failure
// logs "Error making korvane client" at error level and returns the error.
Expected<PreUpgradeTaskClient> makePreUpgradeTaskClient(const std::string& fnPodNs, const std::string& envBuilderNs);

// Runs the task's steps in order for the given function and builder namespaces and returns
// the process exit status (steps that fail end the process themselves).
int Run(const std::string& fnPodNs, const std::string& envBuilderNs);

}  // namespace vantrell::task
