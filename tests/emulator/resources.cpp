/*
 * Builds the emulator's fixed tables of resource types and API groups and answers lookups over
 * them. Both tables are function-local statics, built on first use and const from then on, so
 * pointers and references handed out stay valid for the life of the process and two types can be
 * compared by address. Lookups are linear scans that match group and name exactly and yield null
 * when nothing fits. The order of the type table matters in one place, because the CRD type is
 * found by position.
 */
#include "tests/emulator/resources.h"

namespace vantrell::emulator {
namespace {

ResourceType Custom(std::string resource, std::string kind, std::vector<std::string> shorts) {
  ResourceType t;
  t.group = kKorvaneGroup;
  t.versions = {"v1"};
  // Taken before the move on the next line empties the parameter. It drops the last character,
  // "functions" giving "function", so this helper suits only plurals that add a single letter.
  t.singular = resource.substr(0, resource.size() - 1);
  t.resource = std::move(resource);
  t.kind = std::move(kind);
  t.custom = true;
  t.require_resource_version = true;
  t.short_names = std::move(shorts);
  return t;
}

std::vector<ResourceType> MakeTable() {
  std::vector<ResourceType> table;
  ResourceType crd;
  crd.group = kApiextensionsGroup;
  crd.versions = {"v1", "v1beta1"};
  crd.resource = "customresourcedefinitions";
  crd.singular = "customresourcedefinition";
  crd.kind = "CustomResourceDefinition";
  crd.namespaced = false;
  crd.short_names = {"crd", "crds"};
  table.push_back(crd);

  ResourceType rb;
  rb.group = kRbacGroup;
  rb.versions = {"v1", "v1beta1"};
  rb.resource = "rolebindings";
  rb.singular = "rolebinding";
  rb.kind = "RoleBinding";
  rb.rbac = true;
  rb.allow_create_on_update = true;
  table.push_back(rb);
  // The same object is reused, so the cluster kind keeps the group, versions, rbac and
  // allow_create_on_update set above; only the names and the scope change.
  rb.resource = "clusterrolebindings";
  rb.singular = "clusterrolebinding";
  rb.kind = "ClusterRoleBinding";
  rb.namespaced = false;
  table.push_back(rb);

  // Core secrets and config maps, which functions reference by name.
  ResourceType core;
  core.versions = {"v1"};
  core.resource = "secrets";
  core.singular = "secret";
  core.kind = "Secret";
  table.push_back(core);
  core.resource = "configmaps";
  core.singular = "configmap";
  core.kind = "ConfigMap";
  // Set only after the secret has been pushed as a copy, so "cm" belongs to config maps alone.
  core.short_names = {"cm"};
  table.push_back(core);

  // The platform's nine kinds; the resource is the kind in lower case with an "s".
  table.push_back(Custom("functions", "Function", {"fn"}));
  table.push_back(Custom("environments", "Environment", {"env"}));
  table.push_back(Custom("packages", "Package", {"pkg"}));
  table.push_back(Custom("httptriggers", "HTTPTrigger", {"ht"}));
  table.push_back(Custom("kuberneteswatchtriggers", "KubernetesWatchTrigger", {"watch"}));
  table.push_back(Custom("timetriggers", "TimeTrigger", {"tt"}));
  table.push_back(Custom("messagequeuetriggers", "MessageQueueTrigger", {"mqt"}));
  table.push_back(Custom("recorders", "Recorder", {}));
  table.push_back(Custom("canaryconfigs", "CanaryConfig", {}));
  return table;
}

}  // namespace

const std::vector<ResourceType>& ResourceTypes() {
  static const std::vector<ResourceType> table = MakeTable();
  return table;
}

const ResourceType* FindResource(const std::string& group, const std::string& resource) {
  for (const ResourceType& t : ResourceTypes())
    if (t.group == group && t.resource == resource) return &t;
  return nullptr;
}

const ResourceType* FindKind(const std::string& group, const std::string& kind) {
  for (const ResourceType& t : ResourceTypes())
    if (t.group == group && t.kind == kind) return &t;
  return nullptr;
}

// Relies on MakeTable pushing the CRD entry first; putting another type ahead of it would silently
// change what this returns.
const ResourceType& CrdType() { return ResourceTypes().front(); }

const std::vector<ApiGroup>& ApiGroups() {
  static const std::vector<ApiGroup> groups = {
      {kApiextensionsGroup, {"v1", "v1beta1"}},
      {kRbacGroup, {"v1", "v1beta1"}},
      {kKorvaneGroup, {"v1"}},
  };
  return groups;
}

const ApiGroup* FindGroup(const std::string& name) {
  for (const ApiGroup& g : ApiGroups())
    if (g.name == name) return &g;
  return nullptr;
}

bool IsRemovedInNewServers(const std::string& group, const std::string& version) {
  return version == "v1beta1" && (group == kApiextensionsGroup || group == kRbacGroup);
}

void SplitApiVersion(const std::string& api_version, std::string* group, std::string* version) {
  size_t slash = api_version.find('/');
  // "apps/v1" splits into "apps" and "v1". A bare "v1" has no slash and belongs to the core group,
  // which the table writes as an empty group. An empty input leaves both parts empty.
  if (slash == std::string::npos) {
    group->clear();
    *version = api_version;
  } else {
    *group = api_version.substr(0, slash);
    *version = api_version.substr(slash + 1);
  }
}

}  // namespace vantrell::emulator
