#include "k8s/clientset.h"

#include "k8s/scheme.h"
#include "support/json/encode.h"

namespace vantrell::k8s {

namespace {

// A client of `group`/v1beta1 that moves to v1 when v1beta1 is not served; over `transport`
// when given, else over a transport of its own.
Expected<std::shared_ptr<RESTClient>> Beta1Client(const RestConfig& base, std::string_view group,
                                                  std::shared_ptr<Transport> transport) {
  // Works on a copy, so the caller's configuration stays as it was while path, version and content
  // settings are replaced. Named API groups are served under /apis.
  RestConfig cfg = base;
  cfg.APIPath = "/apis";
  cfg.GroupVersionValue = {std::string(group), "v1beta1"};
  cfg.ContentType = "application/json";
  cfg.NegotiatedSerializer = {&ProcessScheme(), false};
  auto client = transport ? RESTClient::NewForConfigAndTransport(cfg, std::move(transport)) : RESTClient::New(cfg);
  if (!client) return client;
  (*client)->EnableServedVersionFallback("v1");
  return client;
}

void AddGetOptions(Request& r, const GetOptions& opts) {
  if (!opts.ResourceVersion.empty()) r.Param("resourceVersion", opts.ResourceVersion);
}

// Takes the whole Expected so that the result of Do can be passed straight in: an error goes on
// unchanged and only a received body is decoded.
template <class T>
Expected<T> Decode(Expected<std::string> body) {
  if (!body) return Fail(std::move(body.error()));
  return support::DecodeJson<T>(*body);
}

}  // namespace

Expected<RoleBinding> RoleBindingInterface::Get(const std::string& name, const GetOptions& opts) {
  Request r = client_->Get();
  r.Namespace(ns_).Resource("rolebindings").Name(name);
  AddGetOptions(r, opts);
  return Decode<RoleBinding>(r.Do());
}

Expected<RoleBinding> RoleBindingInterface::Create(const RoleBinding& binding) {
  Request r = client_->Post();
  // The body is made by a function that is handed the group version, so apiVersion follows that
  // version rather than a fixed v1beta1. Kind and APIVersion are set on a copy, replacing whatever
  // the caller had there.
  r.Namespace(ns_).Resource("rolebindings").Body([binding](const GroupVersion& gv) {
    RoleBinding b = binding;
    b.TypeMeta.Kind = "RoleBinding";
    b.TypeMeta.APIVersion = gv.String();
    return support::EncodeJson(b) + "\n";
  });
  return Decode<RoleBinding>(r.Do());
}

Expected<RoleBinding> RoleBindingInterface::Patch(const std::string& name, std::string_view patch_type,
                                                  const std::string& data) {
  Request r = client_->Patch(std::string(patch_type));
  // The patch is passed on as given: unlike in Create, no kind or apiVersion is filled in here.
  r.Namespace(ns_).Resource("rolebindings").Name(name).Body(data);
  return Decode<RoleBinding>(r.Do());
}

Expected<void> ClusterRoleBindingInterface::Delete(const std::string& name, const DeleteOptions& opts) {
  Request r = client_->Delete();
  // No Namespace call, because cluster role bindings are cluster-scoped. The options are captured
  // by value and stamped with the version in the same way as in Create.
  r.Resource("clusterrolebindings").Name(name).Body([opts](const GroupVersion& gv) {
    DeleteOptions o = opts;
    o.TypeMeta.Kind = "DeleteOptions";
    o.TypeMeta.APIVersion = gv.String();
    return support::EncodeJson(o) + "\n";
  });
  auto body = r.Do();
  if (!body) return Fail(std::move(body.error()));
  // A server answers a delete with a Status or the deleted object. Anything else (a proxy's
  // page, a garbled body) proves nothing was deleted and must not pass for success.
  if (auto answer = support::DecodeJson<Status>(*body); !answer) return Fail(std::move(answer.error()));
  return {};
}

Expected<std::shared_ptr<Clientset>> Clientset::NewForConfig(const RestConfig& cfg) {
  return NewForConfigAndTransport(cfg, nullptr);
}

Expected<std::shared_ptr<Clientset>> Clientset::NewForConfigAndTransport(const RestConfig& cfg,
                                                                         std::shared_ptr<Transport> transport) {
  auto rbac = Beta1Client(cfg, RbacGroupName, std::move(transport));
  if (!rbac) return Fail(std::move(rbac.error()));
  // Both versions map to the same C++ types, since the client may switch to v1 when v1beta1 is not
  // served.
  for (const char* version : {"v1beta1", "v1"}) {
    const GroupVersion gv{std::string(RbacGroupName), version};
    ProcessScheme().AddKnownType<RoleBinding>(gv, "RoleBinding");
    ProcessScheme().AddKnownType<RoleBindingList>(gv, "RoleBindingList");
    ProcessScheme().AddKnownType<ClusterRoleBinding>(gv, "ClusterRoleBinding");
    ProcessScheme().AddKnownType<ClusterRoleBindingList>(gv, "ClusterRoleBindingList");
  }
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<Clientset>(new Clientset(RbacV1beta1Client(std::move(*rbac))));
}

Expected<CustomResourceDefinition> CustomResourceDefinitionInterface::Get(const std::string& name,
                                                                          const GetOptions& opts) {
  Request r = client_->Get();
  r.Resource("customresourcedefinitions").Name(name);
  AddGetOptions(r, opts);
  return Decode<CustomResourceDefinition>(r.Do());
}

Expected<std::shared_ptr<ApiextensionsClientset>> ApiextensionsClientset::NewForConfig(const RestConfig& cfg) {
  return NewForConfigAndTransport(cfg, nullptr);
}

Expected<std::shared_ptr<ApiextensionsClientset>>
ApiextensionsClientset::NewForConfigAndTransport(const RestConfig& cfg, std::shared_ptr<Transport> transport) {
  auto c = Beta1Client(cfg, ApiextensionsGroupName, std::move(transport));
  if (!c) return Fail(std::move(c.error()));
  for (const char* version : {"v1beta1", "v1"}) {
    const GroupVersion gv{std::string(ApiextensionsGroupName), version};
    ProcessScheme().AddKnownType<CustomResourceDefinition>(gv, "CustomResourceDefinition");
    ProcessScheme().AddKnownType<CustomResourceDefinitionList>(gv, "CustomResourceDefinitionList");
  }
  return std::shared_ptr<ApiextensionsClientset>(new ApiextensionsClientset(ApiextensionsV1beta1Client(std::move(*c))));
}

}  // namespace vantrell::k8s
