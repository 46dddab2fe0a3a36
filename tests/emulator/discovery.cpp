/*
 * Builds the JSON answers to discovery requests afresh on every call, from the tables of API
 * groups and resource types and from what the store serves at that moment. ServedVersions decides
 * which versions of a group exist; GroupListDocument asks it about each group and has
 * GroupDocument describe those that have any. ResourceListDocument puts the same question to the
 * store type by type. The functions that take the store do no locking themselves, so the caller
 * must hold its lock for the whole call.
 */
#include "tests/emulator/discovery.h"

namespace vantrell::emulator {
namespace {

Json GroupVersion(const std::string& group, const std::string& version) {
  Json gv = Json::object();
  gv["groupVersion"] = group + "/" + version;
  gv["version"] = version;
  return gv;
}

}  // namespace

std::vector<std::string> ServedVersions(const Store& store, bool serve_v1beta1, const ApiGroup& group) {
  std::vector<std::string> out;
  // The custom group depends on its CRDs: with no custom type served the result is empty, and
  // GroupListDocument then leaves the group out.
  if (group.name == kKorvaneGroup) {
    bool any = false;
    for (const ResourceType& t : ResourceTypes()) any = any || (t.custom && store.Served(t));
    if (!any) return out;
  }
  for (const std::string& v : group.versions)
    if (serve_v1beta1 || !IsRemovedInNewServers(group.name, v)) out.push_back(v);
  return out;
}

Json VersionDocument(bool serve_v1beta1) {
  // A 1.21 server still serves the v1beta1 group versions; a 1.22+ one does not.
  const char* minor = serve_v1beta1 ? "21" : "22";
  const char* git = serve_v1beta1 ? "v1.21.14" : "v1.22.17";
  Json v = Json::object();
  v["major"] = "1";
  v["minor"] = minor;
  v["gitVersion"] = git;
  v["gitCommit"] = "0000000000000000000000000000000000000000";
  v["gitTreeState"] = "clean";
  v["buildDate"] = "2022-01-01T00:00:00Z";
  v["goVersion"] = "go1.16.15";
  v["compiler"] = "gc";
  v["platform"] = "linux/amd64";
  return v;
}

Json CoreVersionsDocument(const std::string& address) {
  Json d = Json::object();
  d["kind"] = "APIVersions";
  d["versions"] = Json::array({"v1"});
  Json cidr = Json::object();
  cidr["clientCIDR"] = "0.0.0.0/0";
  cidr["serverAddress"] = address;
  d["serverAddressByClientCIDRs"] = Json::array({cidr});
  return d;
}

Json CoreResourcesDocument() {
  Json d = Json::object();
  d["kind"] = "APIResourceList";
  d["groupVersion"] = "v1";
  d["resources"] = Json::array();
  return d;
}

Json GroupDocument(const ApiGroup& group, const std::vector<std::string>& versions) {
  Json g = Json::object();
  g["kind"] = "APIGroup";
  g["apiVersion"] = "v1";
  g["name"] = group.name;
  Json list = Json::array();
  for (const std::string& v : versions) list.push_back(GroupVersion(group.name, v));
  g["versions"] = list;
  // `versions` must not be empty, since front() needs a first element; the first one in the order
  // given becomes the preferred version.
  g["preferredVersion"] = GroupVersion(group.name, versions.front());
  return g;
}

Json GroupListDocument(const Store& store, bool serve_v1beta1) {
  Json groups = Json::array();
  for (const ApiGroup& g : ApiGroups()) {
    std::vector<std::string> versions = ServedVersions(store, serve_v1beta1, g);
    if (versions.empty()) continue;
    Json doc = GroupDocument(g, versions);
    // Inside the list an entry goes without the kind and apiVersion that the document carries on
    // its own.
    doc.erase("kind");
    doc.erase("apiVersion");
    groups.push_back(std::move(doc));
  }
  Json d = Json::object();
  d["kind"] = "APIGroupList";
  d["apiVersion"] = "v1";
  d["groups"] = std::move(groups);
  return d;
}

Json ResourceListDocument(const Store& store, const std::string& group, const std::string& version) {
  Json resources = Json::array();
  for (const ResourceType& t : ResourceTypes()) {
    // Types are chosen by group alone. `version` only labels the answer, so an unserved version is
    // not noticed here, and an unknown group gives an empty list.
    if (t.group != group || !store.Served(t)) continue;
    Json r = Json::object();
    r["name"] = t.resource;
    r["singularName"] = t.singular;
    r["namespaced"] = t.namespaced;
    r["kind"] = t.kind;
    r["verbs"] = Json::array({"create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"});
    if (!t.short_names.empty()) r["shortNames"] = t.short_names;
    resources.push_back(std::move(r));
  }
  Json d = Json::object();
  d["kind"] = "APIResourceList";
  d["apiVersion"] = "v1";
  d["groupVersion"] = group + "/" + version;
  d["resources"] = std::move(resources);
  return d;
}

}  // namespace vantrell::emulator
