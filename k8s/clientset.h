// The two typed clientsets the program uses: the Kubernetes clientset with the RBAC v1beta1
// client (role bindings get, create, patch in a namespace; cluster role bindings delete) and
// the API-extensions clientset (v1beta1 custom resource definitions get). Both move to their
// group's v1 for the rest of the process once the server proves not to serve v1beta1.
#pragma once

#include <memory>
#include <string>

#include "k8s/apiextensions.h"
#include "k8s/config.h"
#include "k8s/meta.h"
#include "k8s/rbac.h"
#include "k8s/rest.h"
#include "support/error.h"

namespace vantrell::k8s {

// Patch content types.
inline constexpr std::string_view JSONPatchType = "application/json-patch+json";
inline constexpr std::string_view MergePatchType = "application/merge-patch+json";
inline constexpr std::string_view StrategicMergePatchType = "application/strategic-merge-patch+json";

// Role bindings of one namespace.
class RoleBindingInterface {
 public:
  RoleBindingInterface(std::shared_ptr<RESTClient> client, std::string ns)
      : client_(std::move(client)), ns_(std::move(ns)) {}

  // GET .../namespaces/{ns}/rolebindings/{name}
  Expected<RoleBinding> Get(const std::string& name, const GetOptions& opts = {});
  // POST .../namespaces/{ns}/rolebindings with the binding (kind and apiVersion set) as body.
  Expected<RoleBinding> Create(const RoleBinding& binding);
  // PATCH .../namespaces/{ns}/rolebindings/{name} with `data` sent as `patch_type`.
  Expected<RoleBinding> Patch(const std::string& name, std::string_view patch_type, const std::string& data);

 private:
  std::shared_ptr<RESTClient> client_;
  std::string ns_;
};

// Cluster role bindings.
class ClusterRoleBindingInterface {
 public:
  explicit ClusterRoleBindingInterface(std::shared_ptr<RESTClient> client) : client_(std::move(client)) {}

  // DELETE .../clusterrolebindings/{name} with the options as body
  // ({"kind":"DeleteOptions","apiVersion":"<group version>"} + LF when none is set). A 2xx
  // answer whose body is not a JSON object is the decode error, not a success.
  Expected<void> Delete(const std::string& name, const DeleteOptions& opts = {});

 private:
  std::shared_ptr<RESTClient> client_;
};

class RbacV1beta1Client {
 public:
  explicit RbacV1beta1Client(std::shared_ptr<RESTClient> client) : client_(std::move(client)) {}
  RoleBindingInterface RoleBindings(const std::string& ns) { return {client_, ns}; }
  ClusterRoleBindingInterface ClusterRoleBindings() { return ClusterRoleBindingInterface(client_); }
  const std::shared_ptr<RESTClient>& RESTClientRef() const { return client_; }

 private:
  std::shared_ptr<RESTClient> client_;
};

// The Kubernetes clientset: of its groups the program uses RBAC v1beta1 only.
class Clientset {
 public:
  // Builds the clientset from `cfg` (credentials resolved); the content settings of `cfg`
  // are not used: the clientset keeps its own.
  static Expected<std::shared_ptr<Clientset>> NewForConfig(const RestConfig& cfg);
  // Like NewForConfig, sending over `transport` (see RESTClient::NewForConfigAndTransport).
  static Expected<std::shared_ptr<Clientset>> NewForConfigAndTransport(const RestConfig& cfg,
                                                                       std::shared_ptr<Transport> transport);
  RbacV1beta1Client& RbacV1beta1() { return rbac_; }

 private:
  explicit Clientset(RbacV1beta1Client rbac) : rbac_(std::move(rbac)) {}
  RbacV1beta1Client rbac_;
};

class CustomResourceDefinitionInterface {
 public:
  explicit CustomResourceDefinitionInterface(std::shared_ptr<RESTClient> client) : client_(std::move(client)) {}
  // GET .../customresourcedefinitions/{name}
  Expected<CustomResourceDefinition> Get(const std::string& name, const GetOptions& opts = {});

 private:
  std::shared_ptr<RESTClient> client_;
};

class ApiextensionsV1beta1Client {
 public:
  explicit ApiextensionsV1beta1Client(std::shared_ptr<RESTClient> client) : client_(std::move(client)) {}
  CustomResourceDefinitionInterface CustomResourceDefinitions() { return CustomResourceDefinitionInterface(client_); }
  const std::shared_ptr<RESTClient>& RESTClientRef() const { return client_; }

 private:
  std::shared_ptr<RESTClient> client_;
};

// The API-extensions clientset.
class ApiextensionsClientset {
 public:
  static Expected<std::shared_ptr<ApiextensionsClientset>> NewForConfig(const RestConfig& cfg);
  // Like NewForConfig, sending over `transport` (see RESTClient::NewForConfigAndTransport).
  static Expected<std::shared_ptr<ApiextensionsClientset>>
  NewForConfigAndTransport(const RestConfig& cfg, std::shared_ptr<Transport> transport);
  ApiextensionsV1beta1Client& ApiextensionsV1beta1() { return v1beta1_; }

 private:
  explicit ApiextensionsClientset(ApiextensionsV1beta1Client c) : v1beta1_(std::move(c)) {}
  ApiextensionsV1beta1Client v1beta1_;
};

}  // namespace vantrell::k8s
