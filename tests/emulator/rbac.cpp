/*
 * Decides whether a user may make an API request under Kubernetes RBAC. ReadAttributes turns
 * method, path and query into a verb and a target, and Authorize tests these against the rules
 * that RulesFor gathers from the bindings stored by Add. Bindings keep only the name of their
 * role, which is looked up at each decision, so roles and bindings may be added in either order.
 * CheckBindingWrite uses the same policy to keep a caller from granting rights it does not hold,
 * and Forbidden words a denial as the API server does.
 */
#include "tests/emulator/rbac.h"

#include <algorithm>
#include <map>
#include <set>

#include "tests/emulator/objects.h"
#include "tests/emulator/resources.h"

namespace vantrell::emulator {
namespace {

constexpr const char* kServiceAccountPrefix = "system:serviceaccount:";

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Empty parts are dropped, so "/api//v1/" gives "api" and "v1", and "/" gives an empty list.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> seg;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) seg.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return seg;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form encoding: "%2F" becomes 2 * 16 + 15 = 47, which is '/'. An escape that is cut short
// or has a non-hex digit is copied as it stands, so "%zz" stays "%zz".
std::string QueryUnescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first value of query parameter `key`, if present.
std::optional<std::string> QueryValue(const std::string& query, const std::string& key) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t eq = pair.find('=');
    // A parameter without '=' counts as present with an empty value; for it substr(0, npos) is the
    // whole pair.
    if (QueryUnescape(pair.substr(0, eq)) == key)
      return eq == std::string::npos ? "" : QueryUnescape(pair.substr(eq + 1));
    start = end + 1;
  }
  return std::nullopt;
}

// The server's reading of a boolean parameter: false only for "0" or "false".
bool TrueParam(const std::string& query, const std::string& key) {
  std::optional<std::string> v = QueryValue(query, key);
  if (!v) return false;
  std::string lower = *v;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // An empty value is true, so both "watch" and "watch=" ask for a watch, while "watch=False" does
  // not because the value is lowercased first.
  return lower != "0" && lower != "false";
}

// A list or watch whose field selector pins metadata.name counts as a request for that name.
std::string NameFromFieldSelector(const std::string& query) {
  std::optional<std::string> fields = QueryValue(query, "fieldSelector");
  if (!fields) return "";
  size_t start = 0;
  while (start <= fields->size()) {
    size_t end = fields->find(',', start);
    if (end == std::string::npos) end = fields->size();
    std::string term = fields->substr(start, end - start);
    // The longer operator must be tried first: "metadata.name==x" also starts with
    // "metadata.name=", which would yield the name "=x". A "!=" term matches neither prefix and
    // pins no name.
    for (const char* op : {"metadata.name==", "metadata.name="}) {
      if (term.rfind(op, 0) == 0) return term.substr(std::string(op).size());
    }
    start = end + 1;
  }
  return "";
}

// A missing or non-list value gives an empty list, and items that are not strings are skipped.
std::vector<std::string> StringList(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const Json& v : value)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool VerbMatches(const PolicyRule& r, const std::string& verb) {
  return Contains(r.verbs, "*") || Contains(r.verbs, verb);
}

bool GroupMatches(const PolicyRule& r, const std::string& group) {
  return Contains(r.api_groups, "*") || Contains(r.api_groups, group);
}

bool ResourceMatches(const PolicyRule& r, const std::string& resource, const std::string& subresource) {
  const std::string combined = subresource.empty() ? resource : resource + "/" + subresource;
  for (const std::string& x : r.resources) {
    if (x == "*" || x == combined) return true;
    if (!subresource.empty() && x == "*/" + subresource) return true;
  }
  return false;
}

// An empty list of names leaves the rule unrestricted. A rule with names never matches a request
// without one, so a plain list is refused under it unless a field selector supplied the name.
bool NameMatches(const PolicyRule& r, const std::string& name) {
  return r.resource_names.empty() || (!name.empty() && Contains(r.resource_names, name));
}

bool UrlMatches(const PolicyRule& r, const std::string& path) {
  for (const std::string& u : r.non_resource_urls) {
    if (u == "*" || u == path) return true;
    if (!u.empty() && u.back() == '*' && path.rfind(u.substr(0, u.size() - 1), 0) == 0) return true;
  }
  return false;
}

// A request is tested against one half of the rule only: the URLs for a non-resource request, or
// group, resource and name for a resource request. All parts must match within this one rule;
// parts of different rules are not combined.
bool RuleAllows(const PolicyRule& r, const RequestAttributes& a) {
  if (!VerbMatches(r, a.verb)) return false;
  if (!a.resource_request) return UrlMatches(r, a.path);
  return GroupMatches(r, a.group) && ResourceMatches(r, a.resource, a.subresource) && NameMatches(r, a.name);
}

// What every authenticated user may read in a cluster set up as kubeadm and the managed
// offerings set it up (the default discovery and public-info bindings).
const PolicyRule& DiscoveryRule() {
  static const PolicyRule rule{.verbs = {"get"},
                               .non_resource_urls = {"/api", "/api/*", "/apis", "/apis/*", "/healthz", "/livez",
                                                     "/readyz", "/openapi", "/openapi/*", "/version", "/version/"}};
  return rule;
}

// A service account is compared by its full user name, so namespace "ns1" and name "hook" match
// the user "system:serviceaccount:ns1:hook". An unknown kind matches nobody.
bool SubjectMatches(const Json& s, const UserInfo& user) {
  if (!s.is_object()) return false;
  const std::string kind = s.value("kind", "");
  const std::string name = s.value("name", "");
  if (kind == "ServiceAccount") return user.name == kServiceAccountPrefix + s.value("namespace", "") + ":" + name;
  if (kind == "User") return user.name == name;
  if (kind == "Group") return Contains(user.groups, name);
  return false;
}

// Go's %q of a string list: ["a" "b"].
std::string QuotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += Json(items[i]).dump();
  }
  out += ']';
  return out;
}

// One right a role grants: a verb on one group/resource/name, or on one non-resource URL.
struct Right {
  std::string verb, group, resource, name, url;
  bool resource_right = true;
  // The order makes std::set drop duplicate rights. The verb is compared last, so rights on the
  // same target are neighbours with their verbs sorted, and RightsText lists them in that order.
  bool operator<(const Right& o) const {
    return std::tie(resource_right, group, resource, name, url, verb) <
           std::tie(o.resource_right, o.group, o.resource, o.name, o.url, o.verb);
  }
};

// Expands a rule into single rights so that each can be checked by itself. Two verbs on one group
// and two resources give 2 * 1 * 2 = 4 rights, multiplied by the number of names if there are any.
// A right with an empty name stands for every object of the resource.
std::vector<Right> Breakdown(const PolicyRule& r) {
  std::vector<Right> out;
  for (const std::string& verb : r.verbs) {
    for (const std::string& url : r.non_resource_urls)
      out.push_back({.verb = verb, .url = url, .resource_right = false});
    for (const std::string& group : r.api_groups) {
      for (const std::string& resource : r.resources) {
        if (r.resource_names.empty()) out.push_back({.verb = verb, .group = group, .resource = resource});
        for (const std::string& name : r.resource_names)
          out.push_back({.verb = verb, .group = group, .resource = resource, .name = name});
      }
    }
  }
  return out;
}

// Tells whether one held rule includes the whole right. Wildcards in the right are compared as
// plain text, so a right to verb "*" is covered only by a rule that has "*" itself, not by one
// listing several verbs.
bool Covers(const PolicyRule& owner, const Right& right) {
  if (!VerbMatches(owner, right.verb)) return false;
  if (!right.resource_right) return Contains(owner.non_resource_urls, "*") || UrlMatches(owner, right.url);
  if (!GroupMatches(owner, right.group)) return false;
  const size_t slash = right.resource.find('/');
  const bool resource_ok = Contains(owner.resources, "*") || Contains(owner.resources, right.resource) ||
                           (slash != std::string::npos &&
                            Contains(owner.resources, "*" + right.resource.substr(slash)));
  if (!resource_ok) return false;
  // A right without a name reaches every object, so a held rule limited to certain names cannot
  // cover it.
  return owner.resource_names.empty() || (!right.name.empty() && Contains(owner.resource_names, right.name));
}

// The rights not held, compacted per group/resource/name as Kubernetes lists them.
std::string RightsText(const std::set<Right>& missing) {
  std::map<std::tuple<bool, std::string, std::string, std::string, std::string>, std::vector<std::string>> compact;
  // Verbs on one target share an entry: missing "get" and "list" on pods become a single line with
  // Verbs:["get" "list"]. The flag is negated because false sorts first, which puts resource
  // rights ahead of URLs.
  for (const Right& r : missing) compact[{!r.resource_right, r.group, r.resource, r.name, r.url}].push_back(r.verb);
  std::string out;
  for (const auto& [key, verbs] : compact) {
    const auto& [non_resource, group, resource, name, url] = key;
    if (!out.empty()) out += "\n";
    if (non_resource) {
      out += "{NonResourceURLs:" + QuotedList({url}) + ", Verbs:" + QuotedList(verbs) + "}";
    } else {
      out += "{APIGroups:" + QuotedList({group}) + ", Resources:" + QuotedList({resource});
      if (!name.empty()) out += ", ResourceNames:" + QuotedList({name});
      out += ", Verbs:" + QuotedList(verbs) + "}";
    }
  }
  return out;
}

}  // namespace

// Derives the groups from the user name alone: "system:serviceaccount:ns1:hook" is split at the
// first colon after the prefix and gains the group for "ns1". A name without the prefix, or with
// an empty namespace or account, gives nullopt.
std::optional<UserInfo> ServiceAccountUser(const std::string& user) {
  if (user.rfind(kServiceAccountPrefix, 0) != 0) return std::nullopt;
  const std::string rest = user.substr(std::string(kServiceAccountPrefix).size());
  const size_t colon = rest.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
  const std::string ns = rest.substr(0, colon);
  return UserInfo{user, {"system:serviceaccounts", "system:serviceaccounts:" + ns, "system:authenticated"}};
}

// Works out what is being asked without checking that the resource exists. For GET
// /apis/korvane.io/v1/functions the group is "korvane.io", the version "v1" and the resource
// "functions"; as no name follows, the verb "get" turns into "list".
RequestAttributes ReadAttributes(const UserInfo& user, const std::string& method, const std::string& path,
                                 const std::string& query) {
  RequestAttributes a;
  a.user = user;
  a.path = path;
  std::string verb = method;
  std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::tolower(c); });
  // Non-resource requests return below with this lowercased method as their verb; only resource
  // requests are mapped to API verbs.
  a.verb = verb;
  std::vector<std::string> seg = Segments(path);
  // /api/<version>/... (core group) and /apis/<group>/<version>/...; shorter paths are the
  // discovery documents, which are non-resource requests.
  size_t i = 0;
  if (seg.size() >= 3 && seg[0] == "api") {
    a.version = seg[1];
    i = 2;
  } else if (seg.size() >= 4 && seg[0] == "apis") {
    a.group = seg[1];
    a.version = seg[2];
    i = 3;
  } else {
    return a;
  }
  a.resource_request = true;
  static const std::map<std::string, std::string> verbs = {{"post", "create"},   {"put", "update"}, {"patch", "patch"},
                                                           {"delete", "delete"}, {"get", "get"},    {"head", "get"}};
  auto v = verbs.find(verb);
  a.verb = v == verbs.end() ? verb : v->second;
  // The index is in range because each branch above required one segment more than it consumed. In
  // "/api/v1/watch/pods" the marker sets the verb and is skipped, leaving "pods" as the resource.
  if (seg[i] == "watch") {
    a.verb = "watch";
    ++i;
  }
  std::vector<std::string> rest(seg.begin() + static_cast<long>(std::min(i, seg.size())), seg.end());
  if (!rest.empty() && rest[0] == "namespaces") {
    if (rest.size() > 1) {
      // "/namespaces/ns1/pods/p" loses its first two segments, giving resource "pods" and name
      // "p". "/namespaces/ns1" keeps them, giving resource "namespaces" and name "ns1", with the
      // namespace also set, so role bindings in ns1 count for it.
      a.ns = rest[1];
      // /namespaces/<ns> alone is the namespace object itself.
      if (rest.size() > 2) rest.erase(rest.begin(), rest.begin() + 2);
    }
  }
  if (!rest.empty()) a.resource = rest[0];
  if (rest.size() > 1) a.name = rest[1];
  if (rest.size() > 2) a.subresource = rest[2];
  if (a.name.empty() && a.verb == "get") {
    a.verb = TrueParam(query, "watch") ? "watch" : "list";
    // With the selector's name filled in, a list or watch of a single object can pass a rule
    // restricted by resourceNames.
    a.name = NameFromFieldSelector(query);
  } else if (a.name.empty() && a.verb == "watch") {
    a.name = NameFromFieldSelector(query);
  }
  // Deleting without a name is a separate verb, so a rule that grants only "delete" does not
  // permit emptying a whole collection.
  if (a.name.empty() && a.verb == "delete") a.verb = "deletecollection";
  return a;
}

// Stores a role or binding and returns "", or returns a message and leaves the policy unchanged,
// since every check comes before the lists are touched. An object of the same kind, namespace and
// name is replaced.
std::string RbacPolicy::Add(const Json& object) {
  if (!object.is_object()) return "an RBAC object must be a JSON object";
  std::string group, version;
  SplitApiVersion(object.value("apiVersion", ""), &group, &version);
  const std::string kind = object.value("kind", "");
  if (group != kRbacGroup || (version != "v1" && version != "v1beta1"))
    return "not an RBAC object: " + object.value("apiVersion", "") + " " + kind;
  const std::string name = MetaString(object, "name");
  const std::string ns = MetaString(object, "namespace");
  if (name.empty()) return kind + " without metadata.name";
  const bool namespaced = kind == "Role" || kind == "RoleBinding";
  if (namespaced && ns.empty()) return kind + " " + name + " without metadata.namespace";
  if (kind == "ClusterRole" || kind == "Role") {
    // Cluster-wide objects are stored with an empty namespace even if their metadata has one,
    // because lookups for them use "".
    Role role{namespaced ? ns : "", name, {}};
    // Absent rules make a role that grants nothing, but a value that is present and not a list,
    // null included, is refused. Subjects are treated more loosely below: anything but a list
    // means none.
    const Json rules = object.value("rules", Json::array());
    if (!rules.is_array()) return kind + " " + name + ": rules is not a list";
    for (const Json& r : rules) {
      if (!r.is_object()) return kind + " " + name + ": a rule is not an object";
      role.rules.push_back({StringList(r.value("verbs", Json())), StringList(r.value("apiGroups", Json())),
                            StringList(r.value("resources", Json())), StringList(r.value("resourceNames", Json())),
                            StringList(r.value("nonResourceURLs", Json()))});
    }
    auto& list = namespaced ? roles_ : cluster_roles_;
    std::erase_if(list, [&](const Role& x) { return x.ns == role.ns && x.name == name; });
    list.push_back(std::move(role));
    return "";
  }
  if (kind == "ClusterRoleBinding" || kind == "RoleBinding") {
    const Json ref = object.value("roleRef", Json::object());
    if (!ref.is_object() || ref.value("name", "").empty()) return kind + " " + name + " without roleRef.name";
    Binding b{namespaced ? ns : "", name, ref.value("kind", ""), ref.value("name", ""), {}};
    // A RoleBinding may name a Role or a ClusterRole, a ClusterRoleBinding only a ClusterRole.
    // RulesFor relies on this when it looks up roles for cluster bindings with an empty namespace.
    if (b.role_kind != "ClusterRole" && !(namespaced && b.role_kind == "Role"))
      return kind + " " + name + ": roleRef.kind " + b.role_kind + " is not allowed";
    const Json subjects = object.value("subjects", Json::array());
    if (subjects.is_array())
      for (const Json& s : subjects) b.subjects.push_back(s);
    auto& list = namespaced ? bindings_ : cluster_bindings_;
    std::erase_if(list, [&](const Binding& x) { return x.ns == b.ns && x.name == name; });
    list.push_back(std::move(b));
    return "";
  }
  return "not an RBAC role or binding: " + kind;
}

// Returns nullopt when the role does not exist, which callers must tell apart from an existing
// role with an empty rule list. Every kind other than "Role" is looked up among the cluster roles.
std::optional<std::vector<PolicyRule>> RbacPolicy::RoleRules(const std::string& kind, const std::string& name,
                                                             const std::string& ns) const {
  const auto& list = kind == "Role" ? roles_ : cluster_roles_;
  const std::string want_ns = kind == "Role" ? ns : "";
  for (const Role& r : list)
    if (r.ns == want_ns && r.name == name) return r.rules;
  return std::nullopt;
}

// Collects the rules of each binding that names the user or one of its groups. A binding whose
// role is missing adds a message to `errors`, if given, and the remaining bindings still count.
std::vector<PolicyRule> RbacPolicy::RulesFor(const UserInfo& user, const std::string& ns,
                                             std::vector<std::string>* errors) const {
  std::vector<PolicyRule> out;
  auto take = [&](const Binding& b, const std::string& binding_ns) {
    if (std::none_of(b.subjects.begin(), b.subjects.end(), [&](const Json& s) { return SubjectMatches(s, user); }))
      return;
    std::optional<std::vector<PolicyRule>> rules = RoleRules(b.role_kind, b.role_name, binding_ns);
    if (!rules) {
      if (errors)
        errors->push_back((b.role_kind == "Role" ? "role.rbac.authorization.k8s.io \""
                                                 : "clusterrole.rbac.authorization.k8s.io \"") +
                          b.role_name + "\" not found");
      return;
    }
    out.insert(out.end(), rules->begin(), rules->end());
  };
  for (const Binding& b : cluster_bindings_) take(b, "");
  // A role binding to a ClusterRole grants that role's rules only here, inside the binding's own
  // namespace. An empty `ns` leaves just the cluster-wide bindings.
  if (!ns.empty())
    for (const Binding& b : bindings_)
      if (b.ns == ns) take(b, ns);
  return out;
}

// Access is granted by the first rule that matches; there are no rules that deny. On refusal
// `reason` is filled only if some binding points to a missing role, so an empty reason simply
// means that nothing matched.
bool RbacPolicy::Authorize(const RequestAttributes& a, std::string* reason) const {
  if (reason) reason->clear();
  if (!a.resource_request && Contains(a.user.groups, "system:authenticated") && RuleAllows(DiscoveryRule(), a))
    return true;
  std::vector<std::string> errors;
  // Namespaced bindings count only for a request inside their namespace.
  for (const PolicyRule& r : RulesFor(a.user, a.resource_request ? a.ns : "", &errors))
    if (RuleAllows(r, a)) return true;
  if (reason && !errors.empty()) {
    *reason = "RBAC: ";
    for (size_t i = 0; i < errors.size(); ++i) *reason += (i ? ", " : "") + errors[i];
  }
  return false;
}

// For a refused delete of the cluster role binding "lister" the text starts with
// `clusterrolebindings.rbac.authorization.k8s.io "lister" is forbidden:` and goes on with user,
// verb, resource, group and scope. Names go through Json dump, which adds the quotes and escapes.
ApiError Forbidden(const RequestAttributes& a, const std::string& reason) {
  std::string why;
  if (!a.resource_request) {
    why = "User \"" + a.user.name + "\" cannot " + a.verb + " path " + Json(a.path).dump();
  } else {
    const std::string resource = a.subresource.empty() ? a.resource : a.resource + "/" + a.subresource;
    why = "User \"" + a.user.name + "\" cannot " + a.verb + " resource " + Json(resource).dump() + " in API group " +
          Json(a.group).dump() + (a.ns.empty() ? " at the cluster scope" : " in the namespace " + Json(a.ns).dump());
  }
  if (!reason.empty()) why += ": " + reason;
  std::string message;
  // A path such as "/api/v1/watch" is a resource request with no resource, so it takes the short
  // form and its status details stay empty.
  if (!a.resource_request || a.resource.empty()) {
    message = "forbidden: " + why;
  } else {
    const std::string qualified = a.group.empty() ? a.resource : a.resource + "." + a.group;
    message = qualified + (a.name.empty() ? "" : " " + Json(a.name).dump()) + " is forbidden: " + why;
  }
  const bool resource = a.resource_request && !a.resource.empty();
  return Failure(403, "Forbidden", message,
                 StatusDetails(resource ? a.name : "", resource ? a.group : "", resource ? a.resource : ""));
}

// Returns nullopt when the write may go ahead, otherwise the error to send. An empty `ns` means a
// cluster role binding, and then only the caller's cluster-wide rights count.
std::optional<ApiError> CheckBindingWrite(const RbacPolicy& policy, const UserInfo& caller, const Json& binding,
                                          const std::string& ns) {
  const Json ref = binding.contains("roleRef") && binding["roleRef"].is_object() ? binding["roleRef"] : Json::object();
  const std::string role_kind = ref.value("kind", "");
  const std::string role_name = ref.value("name", "");
  const std::string binding_name = MetaString(binding, "name");
  const std::string binding_resource = ns.empty() ? "clusterrolebindings" : "rolebindings";
  // Allowed outright with bind on the role.
  RequestAttributes bind{.user = caller,
                         .resource_request = true,
                         .verb = "bind",
                         .group = kRbacGroup,
                         .resource = role_kind == "Role" ? "roles" : "clusterroles",
                         .ns = ns,
                         .name = role_name};
  // This comes before the role lookup, so a caller with "bind" may refer to a role that does not
  // exist yet; others get the 404 below.
  if (policy.Authorize(bind, nullptr)) return std::nullopt;
  // Otherwise only when the caller already holds every right the role grants.
  std::optional<std::vector<PolicyRule>> rules = policy.RoleRules(role_kind, role_name, ns);
  if (!rules) {
    const std::string resource = role_kind == "Role" ? "roles" : "clusterroles";
    return Failure(404, "NotFound", resource + "." + kRbacGroup + " " + Json(role_name).dump() + " not found",
                   StatusDetails(role_name, kRbacGroup, resource));
  }
  // Rights are measured where the new binding would apply, so for a role binding the caller's own
  // role bindings in `ns` count as well.
  const std::vector<PolicyRule> held = policy.RulesFor(caller, ns, nullptr);
  std::set<Right> missing;
  // Each right must be covered by a single held rule. If the role grants "get" and "list" on pods
  // and the caller holds only "get", just the "list" right is reported.
  for (const PolicyRule& r : *rules)
    for (const Right& right : Breakdown(r))
      if (std::none_of(held.begin(), held.end(), [&](const PolicyRule& h) { return Covers(h, right); }))
        missing.insert(right);
  if (missing.empty()) return std::nullopt;
  const std::string message = binding_resource + "." + kRbacGroup + " " + Json(binding_name).dump() +
                              " is forbidden: user " + Json(caller.name).dump() +
                              " (groups=" + QuotedList(caller.groups) +
                              ") is attempting to grant RBAC permissions not currently held:\n" + RightsText(missing);
  return Failure(403, "Forbidden", message, StatusDetails(binding_name, kRbacGroup, binding_resource));
}

}  // namespace vantrell::emulator
