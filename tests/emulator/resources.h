// The resource types the emulator serves: one table, shared by the router, the store, the
// discovery documents and the state loader.
#pragma once

#include <string>
#include <vector>

namespace vantrell::emulator {

struct ResourceType {
  std::string group;                  // "" for the core group
  std::vector<std::string> versions;  // served versions, preferred first
  std::string resource;               // plural, as in paths
  std::string singular;
  std::string kind;
  bool namespaced = true;
  bool custom = false;  // a custom resource: served only while its CRD exists
  bool rbac = false;    // RBAC defaulting and validation apply
  // Kubernetes lets an update (PUT) create a missing RBAC object, but not a custom resource.
  bool allow_create_on_update = false;
  // Custom resources refuse updates without metadata.resourceVersion.
  bool require_resource_version = false;
  std::vector<std::string> short_names;

  std::string crd_name() const { return resource + "." + group; }
  // "<resource>.<group>", or "<resource>" in the core group: the name used in messages.
  std::string qualified_resource() const { return group.empty() ? resource : resource + "." + group; }
  std::string qualified_kind() const { return group.empty() ? kind : kind + "." + group; }
  std::string list_kind() const { return kind + "List"; }
  std::string api_version(const std::string& version) const { return group.empty() ? version : group + "/" + version; }
  std::string preferred_api_version() const { return api_version(versions.front()); }
};

inline constexpr const char* kKorvaneGroup = "korvane.io";
inline constexpr const char* kRbacGroup = "rbac.authorization.k8s.io";
inline constexpr const char* kApiextensionsGroup = "apiextensions.k8s.io";

// Every served resource type (the nine korvane.io kinds, CRDs, the two RBAC bindings, core
// secrets and config maps).
const std::vector<ResourceType>& ResourceTypes();
const ResourceType* FindResource(const std::string& group, const std::string& resource);
const ResourceType* FindKind(const std::string& group, const std::string& kind);
const ResourceType& CrdType();

// The named groups with their versions (preferred first), in discovery order.
struct ApiGroup {
  std::string name;
  std::vector<std::string> versions;
};
const std::vector<ApiGroup>& ApiGroups();
const ApiGroup* FindGroup(const std::string& name);

// apiextensions.k8s.io/v1beta1 and rbac.authorization.k8s.io/v1beta1: the group versions a
// 1.22+ server no longer serves.
bool IsRemovedInNewServers(const std::string& group, const std::string& version);

// Splits "group/version" (or "v1") into its parts.
void SplitApiVersion(const std::string& api_version, std::string* group, std::string* version);

}  // namespace vantrell::emulator
