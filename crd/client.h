// The resource client's setup: the connection to the cluster, the Kubernetes and API-extensions
// clientsets, and the REST client of the resource group (korvane.io/v1) wrapped in a
// KorvaneClient, from which the typed clients of the nine kinds are made.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crd/canaryConfig.h"
#include "crd/environment.h"
#include "crd/function.h"
#include "crd/httptrigger.h"
#include "crd/kubernetesWatchTrigger.h"
#include "crd/messagequeuetrigger.h"
#include "crd/package.h"
#include "crd/recorder.h"
#include "crd/timetrigger.h"
#include "k8s/clientset.h"
#include "k8s/config.h"
#include "k8s/rest.h"
#include "k8s/scheme.h"
#include "pkg/apis/v1/register.h"
#include "support/error.h"

namespace vantrell::crd {

// The API group of all custom resources (the model's own), served at version "v1" under "/apis".
using v1::resourceGroup;
inline constexpr std::string_view resourceVersion = v1::SchemeGroupVersionVersion;

// The handle of the REST client of the resource group; made once by MakeKorvaneClient and
// never changed. The typed clients' hand-out operations (Functions, Packages, ...) belong here.
struct KorvaneClient {
  std::shared_ptr<k8s::RESTClient> crdClient;

  // The REST client of the resource group.
  const std::shared_ptr<k8s::RESTClient>& GetCrdClient() const { return crdClient; }

  // The typed clients: each call makes a new client of its kind on crdClient for namespace `ns`
  // (empty: all namespaces), owned by the caller. They never fail and send nothing.
  std::unique_ptr<FunctionInterface> Functions(const std::string& ns) const;
  std::unique_ptr<EnvironmentInterface> Environments(const std::string& ns) const;
  std::unique_ptr<HTTPTriggerInterface> HTTPTriggers(const std::string& ns) const;
  std::unique_ptr<KubernetesWatchTriggerInterface> KubernetesWatchTriggers(const std::string& ns) const;
  std::unique_ptr<TimeTriggerInterface> TimeTriggers(const std::string& ns) const;
  std::unique_ptr<MessageQueueTriggerInterface> MessageQueueTriggers(const std::string& ns) const;
  std::unique_ptr<RecorderInterface> Recorders(const std::string& ns) const;
  std::unique_ptr<PackageInterface> Packages(const std::string& ns) const;
  std::unique_ptr<CanaryConfigInterface> CanaryConfigs(const std::string& ns) const;

  // waitForCRDs on crdClient: no error once the functions of "default" can be listed, else
  // "timeout waiting for CRDs".
  Expected<void> WaitForCRDs() const;
};

// Pause between two attempts of waitForCRDs, and how long after the start a new attempt may begin.
inline constexpr std::chrono::milliseconds kCrdPollPause{100};
inline constexpr std::chrono::seconds kCrdPollLimit{30};

// Lists the functions of "default" (empty options) until that succeeds: no error at once on a
// success; otherwise a pause of kCrdPollPause and another attempt while no more than
// kCrdPollLimit has passed since the start (tested only after each pause, so an attempt is
// never cut short), else "timeout waiting for CRDs". The attempts' errors are dropped.
Expected<void> waitForCRDs(const std::shared_ptr<k8s::RESTClient>& restClient);

// waitForCRDs with its pause and limit given; only tests shorten them.
Expected<void> waitForCRDs(const std::shared_ptr<k8s::RESTClient>& restClient, std::chrono::milliseconds pause,
                           std::chrono::milliseconds limit);

// What MakeKorvaneClient returns, in the order the callers name them.
struct KorvaneClients {
  KorvaneClient korvaneClient;
  std::shared_ptr<k8s::Clientset> kubernetesClient;
  std::shared_ptr<k8s::ApiextensionsClientset> apiExtClient;
};

// What GetKubernetesClient returns.
struct KubernetesClients {
  k8s::RestConfig config;  // credentials resolved (exec plugins and auth providers already run)
  std::shared_ptr<k8s::Clientset> kubernetesClient;
  std::shared_ptr<k8s::ApiextensionsClientset> apiExtClient;
  // The one connection both clientsets send over; the resource group's client may share it.
  std::shared_ptr<k8s::Transport> transport;
};

// Loads the connection settings (KUBECONFIG, else the in-cluster settings), resolves the
// credentials and builds both clientsets over one transport. Errors pass up unchanged.
Expected<KubernetesClients> GetKubernetesClient();

// Configures `config` with configureClient and builds the REST client of the resource group,
// over a transport of its own, or over `transport` (built for `config`) when it is given.
Expected<std::shared_ptr<k8s::RESTClient>> GetCrdClient(k8s::RestConfig& config,
                                                        std::shared_ptr<k8s::Transport> transport = nullptr);

// Sets the content settings of `config` (group version korvane.io/v1, API path "/apis",
// content type "application/json", the direct JSON codec of the process's kind registry) and
// applies the kind registrations of the resource group, in their order, to that registry.
void configureClient(k8s::RestConfig& config);

// GetKubernetesClient, then GetCrdClient on its configuration; the three clients, which share
// one connection to the server, or the first error unchanged.
Expected<KorvaneClients> MakeKorvaneClient();

// One kind registration: binds a record type to its kind under the given group version.
using KindRegistration = std::function<void(k8s::Scheme&, const k8s::GroupVersion&)>;

// The kind registrations of the resource group, in their order (crd/register.cpp).
const std::vector<KindRegistration>& kindRegistrations();

}  // namespace vantrell::crd
