#include "crd/client.h"

#include "k8s/auth.h"

namespace vantrell::crd {

Expected<KubernetesClients> GetKubernetesClient() {
  auto config = k8s::LoadFromEnvironment();
  if (!config) return Fail(config.error());
  // Credential plugins run once here, so that every client shares what they returned.
  if (auto ok = k8s::ResolveCredentials(*config); !ok) return Fail(ok.error());
  auto clientset = k8s::Clientset::NewForConfig(*config);
  if (!clientset) return Fail(clientset.error());
  auto apiext = k8s::ApiextensionsClientset::NewForConfig(*config);
  if (!apiext) return Fail(apiext.error());
  return KubernetesClients{std::move(*config), std::move(*clientset), std::move(*apiext)};
}

void configureClient(k8s::RestConfig& config) {
  const k8s::GroupVersion gv{std::string(resourceGroup), std::string(resourceVersion)};
  config.GroupVersionValue = gv;
  config.APIPath = "/apis";
  config.ContentType = "application/json";
  config.NegotiatedSerializer = {&k8s::ProcessScheme(), true};
  for (const auto& registration : kindRegistrations()) registration(k8s::ProcessScheme(), gv);
}

Expected<std::shared_ptr<k8s::RESTClient>> GetCrdClient(k8s::RestConfig& config) {
  configureClient(config);
  return k8s::RESTClient::New(config);
}

Expected<KorvaneClients> MakeKorvaneClient() {
  auto kube = GetKubernetesClient();
  if (!kube) return Fail(kube.error());
  auto rest = GetCrdClient(kube->config);
  if (!rest) return Fail(rest.error());
  return KorvaneClients{KorvaneClient{std::move(*rest)}, std::move(kube->kubernetesClient), std::move(kube->apiExtClient)};
}

}  // namespace vantrell::crd
