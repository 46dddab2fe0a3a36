/*
 * Builds the cluster clients in stages and hands out typed clients. MakeKorvaneClient first has
 * GetKubernetesClient load settings, resolve credentials and create one transport for two
 * clientsets, then has GetCrdClient adapt the same settings for the resource group and reuse that
 * transport. The resulting KorvaneClient makes per-kind clients on its one REST client, and
 * waitForCRDs polls through such a client until a list succeeds. A failing setup stage ends the
 * chain with its error.
 */
#include "crd/client.h"

#include <thread>

#include "k8s/auth.h"

namespace vantrell::crd {

Expected<KubernetesClients> GetKubernetesClient() {
  auto config = k8s::LoadFromEnvironment();
  if (!config) return Fail(std::move(config.error()));
  // Credential plugins run once here, so that every client shares what they returned.
  if (auto ok = k8s::ResolveCredentials(*config); !ok) return Fail(std::move(ok.error()));
  // One connection (one TLS handshake) for every client of the run: they talk to one server.
  auto owned = k8s::Transport::New(*config);
  if (!owned) return Fail(std::move(owned.error()));
  std::shared_ptr<k8s::Transport> transport = std::move(*owned);
  auto clientset = k8s::Clientset::NewForConfigAndTransport(*config, transport);
  if (!clientset) return Fail(std::move(clientset.error()));
  auto apiext = k8s::ApiextensionsClientset::NewForConfigAndTransport(*config, transport);
  if (!apiext) return Fail(std::move(apiext.error()));
  // config and transport are moved out only here, after both clientsets have been built from them;
  // moving transport earlier would leave its next user an empty pointer.
  return KubernetesClients{std::move(*config), std::move(*clientset), std::move(*apiext), std::move(transport)};
}

void configureClient(k8s::RestConfig& config) {
  const k8s::GroupVersion gv{std::string(resourceGroup), std::string(resourceVersion)};
  config.GroupVersionValue = gv;
  config.APIPath = "/apis";
  config.ContentType = "application/json";
  config.NegotiatedSerializer = {&k8s::ProcessScheme(), true};
  for (const auto& registration : kindRegistrations()) registration(k8s::ProcessScheme(), gv);
}

Expected<std::shared_ptr<k8s::RESTClient>> GetCrdClient(k8s::RestConfig& config,
                                                        std::shared_ptr<k8s::Transport> transport) {
  // The settings must be in place before the client is built from them. This changes the caller's
  // config, which afterwards carries the resource group's version, path and codec.
  configureClient(config);
  if (transport) return k8s::RESTClient::NewForConfigAndTransport(config, std::move(transport));
  return k8s::RESTClient::New(config);
}

Expected<KorvaneClients> MakeKorvaneClient() {
  auto kube = GetKubernetesClient();
  if (!kube) return Fail(std::move(kube.error()));
  auto rest = GetCrdClient(kube->config, kube->transport);
  if (!rest) return Fail(std::move(rest.error()));
  return KorvaneClients{KorvaneClient{std::move(*rest)}, std::move(kube->kubernetesClient),
                        std::move(kube->apiExtClient)};
}

// crdClient is passed without being moved, so this handle stays usable for further calls. The
// eight methods below follow the same pattern.
std::unique_ptr<FunctionInterface> KorvaneClient::Functions(const std::string& ns) const {
  return std::make_unique<functionClient>(crdClient, ns);
}

std::unique_ptr<EnvironmentInterface> KorvaneClient::Environments(const std::string& ns) const {
  return std::make_unique<environmentClient>(crdClient, ns);
}

std::unique_ptr<HTTPTriggerInterface> KorvaneClient::HTTPTriggers(const std::string& ns) const {
  return std::make_unique<httpTriggerClient>(crdClient, ns);
}

std::unique_ptr<KubernetesWatchTriggerInterface> KorvaneClient::KubernetesWatchTriggers(const std::string& ns) const {
  return std::make_unique<kubernetesWatchTriggerClient>(crdClient, ns);
}

std::unique_ptr<TimeTriggerInterface> KorvaneClient::TimeTriggers(const std::string& ns) const {
  return std::make_unique<timeTriggerClient>(crdClient, ns);
}

std::unique_ptr<MessageQueueTriggerInterface> KorvaneClient::MessageQueueTriggers(const std::string& ns) const {
  return std::make_unique<messageQueueTriggerClient>(crdClient, ns);
}

std::unique_ptr<RecorderInterface> KorvaneClient::Recorders(const std::string& ns) const {
  return std::make_unique<recorderClient>(crdClient, ns);
}

std::unique_ptr<PackageInterface> KorvaneClient::Packages(const std::string& ns) const {
  return std::make_unique<packageClient>(crdClient, ns);
}

std::unique_ptr<CanaryConfigInterface> KorvaneClient::CanaryConfigs(const std::string& ns) const {
  return std::make_unique<canaryConfigClient>(crdClient, ns);
}

Expected<void> KorvaneClient::WaitForCRDs() const { return waitForCRDs(crdClient); }

Expected<void> waitForCRDs(const std::shared_ptr<k8s::RESTClient>& restClient) {
  return waitForCRDs(restClient, kCrdPollPause, kCrdPollLimit);
}

Expected<void> waitForCRDs(const std::shared_ptr<k8s::RESTClient>& restClient, std::chrono::milliseconds pause,
                           std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  functionClient functions(restClient, "default");
  for (;;) {
    // Only success matters here: a list with no functions also counts, since the result then holds
    // a value rather than an error.
    if (functions.List(k8s::ListOptions{})) return {};
    std::this_thread::sleep_for(pause);
    // The limit is checked after a failed attempt and its pause, so even a zero limit gets one
    // attempt. With a limit of 30 s, a pause ending at 29.95 s allows another attempt, while one
    // ending at 30.05 s gives up.
    if (std::chrono::steady_clock::now() - start > limit) return Fail("timeout waiting for CRDs");
  }
}

}  // namespace vantrell::crd
