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

  // The pre-upgrade steps; each returns normally or ends the process through fatal.
  void VerifyFunctionSpecReferences();
  void RemoveClusterAdminRolesForKorvaneSAs();
  void SetupRoleBindings();
};

// Builds the record from MakeKorvaneClient's three clients and the two namespaces. On failure
// logs "Error making korvane client" at error level and returns the error.
Expected<PreUpgradeTaskClient> makePreUpgradeTaskClient(const std::string& fnPodNs, const std::string& envBuilderNs);

// Runs the task's steps in order for the given function and builder namespaces and returns
// the process exit status (steps that fail end the process themselves).
int Run(const std::string& fnPodNs, const std::string& envBuilderNs);

}  // namespace vantrell::task
