// The HTTP side of the emulator: authentication, scripted faults, the request log, routing,
// and one handler per verb family over the resource table.
#include "tests/emulator/server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <zlib.h>
#include <set>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "tests/emulator/discovery.h"
#include "tests/emulator/json_patch.h"
#include "tests/emulator/objects.h"
#include "tests/emulator/wire.h"

namespace vantrell::emulator {
namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- answers

void SendJson(httplib::Response& res, int code, const Json& body) {
  // Objects, lists, discovery documents and errors leave through here. The newline at the end of a
  // body comes from EncodeJson, and EventLine counts on the same newline to separate watch events.
  res.status = code;
  res.set_content(EncodeJson(body), "application/json");
}

void SendError(httplib::Response& res, const ApiError& error) {
  // The header repeats the number in the Status, so setting details.retryAfterSeconds is enough to
  // get both. A kStatus fault with a retry time works this way.
  if (error.status.contains("details") && error.status["details"].contains("retryAfterSeconds"))
    res.set_header("Retry-After", std::to_string(error.status["details"]["retryAfterSeconds"].get<int>()));
  SendJson(res, error.code, error.status);
}

// What Go's http.NotFound writes: the answer when no server in the chain serves the path.
void SendPlainNotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

// ---------------------------------------------------------------- request parsing

std::string MediaType(const std::string& content_type) {
  // Cuts the parameters off, trims and lowers the case: " Application/JSON; charset=utf-8" becomes
  // "application/json". Without a ';' the whole value is kept. A value of blanks only ends up
  // empty, which callers see as no type given.
  std::string t = content_type.substr(0, content_type.find(';'));
  t.erase(0, t.find_first_not_of(" \t"));
  t.erase(t.find_last_not_of(" \t") + 1);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t;
}

// The server's reading of a boolean parameter: false only for "0" or "false".
bool BoolParam(const httplib::Request& req, const char* name) {
  // A missing parameter is false, but a parameter without a value (?watch) is true, since only "0"
  // and "false" switch it off.
  if (!req.has_param(name)) return false;
  std::string v = req.get_param_value(name);
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return v != "0" && v != "false";
}

std::string RawQuery(const httplib::Request& req) {
  // Nothing is decoded: "/x?fieldSelector=metadata.name%3Df" gives
  // "fieldSelector=metadata.name%3Df". The request log and ReadAttributes both get this form.
  size_t q = req.target.find('?');
  return q == std::string::npos ? "" : req.target.substr(q + 1);
}

// The parts of an API path.
struct ApiPath {
  // Below /api and /apis the kind follows from the number of segments: "/apis" is kGroups,
  // "/apis/g" kGroup, "/apis/g/v1" kGroupVersion, and anything longer kResource. The core group
  // has no group segment, so it reaches kResource one segment earlier.
  enum class Kind { kOther, kVersion, kCoreVersions, kCoreResources, kGroups, kGroup, kGroupVersion, kResource };
  Kind kind = Kind::kOther;
  std::string group, version;
  bool watch = false;          // the deprecated /watch/ path form
  // Kept apart from `ns` so that routing can tell a path inside a namespace from one across all
  // namespaces.
  bool namespaced = false;     // a namespaces/<ns>/ segment pair is present
  std::string ns, resource, name, subresource;
  bool too_long = false;
};

// Only splits the path; whether the group, version or resource exists is for the routing to find
// out. "/apis/korvane.io/v1/namespaces/a/functions/f" gives group korvane.io, version v1, ns "a",
// resource "functions" and name "f".
ApiPath ParsePath(const std::string& path) {
  std::vector<std::string> seg;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Empty segments are dropped, so a doubled or trailing slash does not change the result.
    if (end > start) seg.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  ApiPath p;
  using K = ApiPath::Kind;
  if (seg.size() == 1 && seg[0] == "version") p.kind = K::kVersion;
  if (seg.empty() || (seg[0] != "api" && seg[0] != "apis")) return p;
  size_t i = 1;
  if (seg[0] == "api") {
    // The comma expression sets the kind and then returns `p`, here and in the returns below.
    if (seg.size() == 1) return p.kind = K::kCoreVersions, p;
    p.version = seg[1];
    if (seg.size() == 2) return p.kind = K::kCoreResources, p;
    i = 2;
  } else {
    if (seg.size() == 1) return p.kind = K::kGroups, p;
    p.group = seg[1];
    if (seg.size() == 2) return p.kind = K::kGroup, p;
    p.version = seg[2];
    if (seg.size() == 3) return p.kind = K::kGroupVersion, p;
    i = 3;
  }
  p.kind = K::kResource;
  if (i < seg.size() && seg[i] == "watch") {
    p.watch = true;
    ++i;
  }
  // Needs a segment after "namespaces". In "/api/v1/namespaces" there is none, so the word is read
  // as the resource itself rather than as a prefix.
  if (i + 1 < seg.size() && seg[i] == "namespaces") {
    p.namespaced = true;
    p.ns = seg[i + 1];
    i += 2;
  }
  if (i < seg.size()) p.resource = seg[i++];
  if (i < seg.size()) p.name = seg[i++];
  if (i < seg.size()) p.subresource = seg[i++];
  // Something is left after the subresource. RouteResource answers such a path as not found.
  p.too_long = i < seg.size();
  return p;
}

// ---------------------------------------------------------------- one API call

struct Call {
  // The references hold only while the handler runs. A watch outlives its handler, so HandleWatch
  // copies what it needs into a WatchState instead of keeping the Call.
  EmulatorCore& impl;
  const httplib::Request& req;
  httplib::Response& res;
  const ResourceType& type;
  std::string version;
  std::string ns;  // the path's namespace; empty for cluster-scoped or all namespaces
  std::string name;
  // Set when the query has a dryRun parameter or the delete options a dryRun key; its value is not
  // looked at. Handlers then run all their checks and answer as usual but leave the store alone.
  bool dry_run = false;
  // Set when the caller's requests are authorized (a service account under an RBAC policy).
  std::shared_ptr<const RbacPolicy> rbac;
  std::optional<UserInfo> caller;
};

// A binding may be written only by a caller that may bind its role or holds the role's
// rights; false after answering the refusal. Like the API server, this runs before the
// object is validated or compared with what is stored.
bool BindingWriteAllowedOrAnswer(Call& call, const Json& binding) {
  // Passes when the type is not an RBAC one, when no policy is in force, or when the caller is not
  // a service account. `call.ns` is empty for a cluster role binding, which is what
  // CheckBindingWrite expects for that kind.
  if (!call.type.rbac || !call.rbac || !call.caller) return true;
  std::optional<ApiError> refused = CheckBindingWrite(*call.rbac, *call.caller, binding, call.ns);
  if (!refused) return true;
  SendError(call.res, *refused);
  return false;
}

// The object as served in the request's version.
Json InVersion(const Call& call, const Json& stored) {
  // Works on a copy, because the stored object is shared with other requests and with the change
  // history. Only apiVersion is rewritten; the fields are the same in each version.
  Json out = stored;
  out["apiVersion"] = call.type.api_version(call.version);
  return out;
}

// Reads the JSON body of a create or update; false after answering the error.
bool ReadObjectBody(Call& call, Json* body) {
  // A missing Content-Type is taken as JSON here, while HandlePatch insists on one, since it has
  // to know which kind of patch was sent.
  std::string media = MediaType(call.req.get_header_value("Content-Type"));
  if (!media.empty() && media != "application/json") {
    SendError(call.res, UnsupportedMediaType("application/json"));
    return false;
  }
  try {
    *body = Json::parse(call.req.body);
  } catch (const std::exception& e) {
    SendError(call.res, BadRequest(std::string("couldn't get version/kind; json parse error: ") + e.what()));
    return false;
  }
  if (!body->is_object()) {
    SendError(call.res, BadRequest("couldn't get version/kind; json parse error: json: cannot "
                                   "unmarshal " +
                                   std::string(body->type_name()) + " into Go value of type struct"));
    return false;
  }
  // kind and apiVersion: filled when absent, refused when they name another type.
  std::string kind = body->value("kind", "");
  std::string api_version = body->value("apiVersion", "");
  std::string group, version;
  SplitApiVersion(api_version, &group, &version);
  // Any version the type lists is accepted in the body, not just the one in the path: a v1 body
  // may be sent to a v1beta1 path and is then relabelled with the path's version below.
  const bool known_version = std::find(call.type.versions.begin(), call.type.versions.end(), version) !=
                             call.type.versions.end();
  if (!api_version.empty() && (group != call.type.group || !known_version)) {
    SendError(call.res,
              BadRequest("the API version in the data (" + api_version + ") does not match the expected API version (" +
                         call.type.api_version(call.version) + ")"));
    return false;
  }
  if (!kind.empty() && kind != call.type.kind) {
    SendError(call.res,
              BadRequest(kind + " in version \"" + call.version + "\" cannot be handled as a " + call.type.kind));
    return false;
  }
  (*body)["kind"] = call.type.kind;
  (*body)["apiVersion"] = call.type.api_version(call.version);
  // Indexing creates a null `metadata` when there is none, and this turns null or any other
  // non-object into {}. SettleNamespace and the handlers index into it without checking again.
  if (!(*body)["metadata"].is_object()) (*body)["metadata"] = Json::object();
  return true;
}

// Namespace of a body against the path: filled in, or refused when it differs.
bool SettleNamespace(Call& call, Json& body) {
  // Runs after ReadObjectBody, which makes sure `metadata` is an object. A cluster-scoped object
  // loses a namespace it came with; for a namespaced one the path decides: for path namespace "a",
  // a body without a namespace gets "a" and one that says "b" is refused.
  Json& meta = body["metadata"];
  if (!call.type.namespaced) {
    meta.erase("namespace");
    return true;
  }
  std::string ns = MetaString(body, "namespace");
  if (ns.empty()) {
    meta["namespace"] = call.ns;
  } else if (ns != call.ns) {
    SendError(call.res, BadRequest("the namespace of the provided object does not match the "
                                   "namespace sent on the request"));
    return false;
  }
  return true;
}

bool ValidateRbacOrAnswer(Call& call, Json& object, const Json* old) {
  if (!call.type.rbac) return true;
  // The defaults are written into `object` itself, so what is validated is also what gets stored.
  // `old` is null for a new object and otherwise the stored one, for rules that compare the two.
  ApplyRbacDefaults(object);
  std::vector<FieldError> errors = ValidateRbac(call.type, object, old);
  if (errors.empty()) return true;
  SendError(call.res, Invalid(call.type, MetaString(object, "name"), errors));
  return false;
}

bool ParseSelectorOrAnswer(Call& call, Selector* selector) {
  std::string error;
  std::string fields = call.req.get_param_value("fieldSelector");
  // A name in the path becomes one more field condition: a watch on .../functions/f with
  // fieldSelector "a=b" filters on "a=b,metadata.name=f". Only a watch can arrive here with a
  // name; lists and collection deletes are routed without one.
  if (!call.name.empty()) fields += (fields.empty() ? "" : ",") + ("metadata.name=" + call.name);
  if (ParseSelector(call.req.get_param_value("labelSelector"), fields, selector, &error)) return true;
  SendError(call.res, BadRequest(error));
  return false;
}

Json ListOf(const Call& call, const std::vector<Json>& items, const Json& list_meta) {
  Json list = Json::object();
  // Custom resource lists are unstructured (keys sorted); built-in lists use field order.
  if (call.type.custom) {
    list["apiVersion"] = call.type.api_version(call.version);
    list["items"] = items;
    list["kind"] = call.type.list_kind();
    list["metadata"] = list_meta;
  } else {
    list["kind"] = call.type.list_kind();
    list["apiVersion"] = call.type.api_version(call.version);
    list["metadata"] = list_meta;
    list["items"] = items;
  }
  return list;
}

// Gives "ns/name", or "/name" for a cluster-scoped object. HandleList uses it as the continue
// token and compares it as text, which works only while the store hands out items in ascending
// order of this key.
std::string ObjectKey(const Json& object) { return MetaString(object, "namespace") + "/" + MetaString(object, "name"); }

// ---------------------------------------------------------------- handlers, one per verb

void HandleGet(Call& call) {
  // Held for the lookup only. The answer is built from `found` afterwards, which relies on stored
  // objects being replaced and never edited in place.
  auto lock = call.impl.store.Lock();
  ObjectPtr found = call.impl.store.Find(call.type, call.ns, call.name);
  lock.unlock();
  if (!found) return SendError(call.res, NotFound(call.type, call.name));
  SendJson(call.res, 200, InVersion(call, *found));
}

void HandleList(Call& call) {
  Selector selector;
  if (!ParseSelectorOrAnswer(call, &selector)) return;
  // Zero means no limit, and so does a negative number, because the loop below tests for limit >
  // 0.
  long limit = 0;
  if (call.req.has_param("limit")) {
    try {
      limit = std::stol(call.req.get_param_value("limit"));
    } catch (const std::exception&) {
      return SendError(call.res, BadRequest("invalid limit"));
    }
  }
  const std::string after = call.req.get_param_value("continue");
  auto lock = call.impl.store.Lock();
  // Items and revision are read under one lock, so the revision belongs to exactly this list. A
  // client that starts a watch from it neither misses a change nor sees one twice.
  std::vector<ObjectPtr> all = call.impl.store.Items(call.type, call.ns);
  uint64_t revision = call.impl.store.resource_version();
  lock.unlock();

  std::vector<Json> items;
  Json meta = Json::object();
  size_t remaining = 0;
  for (const ObjectPtr& o : all) {
    if (!Matches(selector, *o) || (!after.empty() && ObjectKey(*o) <= after)) continue;
    // Once the page is full the loop goes on only to count. With limit=2 and five matches the page
    // holds two items, `remaining` is 3 and the continue token is the key of the second; the next
    // request skips keys up to and including that one.
    if (limit > 0 && items.size() == static_cast<size_t>(limit)) {
      ++remaining;
      continue;
    }
    items.push_back(InVersion(call, *o));
  }
  meta["resourceVersion"] = std::to_string(revision);
  if (remaining > 0) {
    // back() is valid here: `remaining` grows only after the page has reached a limit of at least
    // 1.
    meta["continue"] = ObjectKey(items.back());
    meta["remainingItemCount"] = remaining;
  }
  // A metadata-only list, as the server gives a client that asks for it first in Accept: each
  // item's metadata alone (a secret's data stays on the server).
  const std::string accept = call.req.get_header_value("Accept");
  std::set<std::string> wanted;  // the parameters of the first media type asked for
  // Looks at the first entry of Accept only. "application/json;as=X;g=Y,application/json" leaves
  // the set {"application/json", "as=X", "g=Y"}, so the order of the parameters does not matter. A
  // client that names this form second gets the full list.
  for (std::string_view rest = std::string_view(accept).substr(0, accept.find(',')); !rest.empty();) {
    const size_t semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    wanted.emplace(part);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  }
  if (wanted.contains("as=PartialObjectMetadataList") && wanted.contains("g=meta.k8s.io") && wanted.contains("v=v1")) {
    Json list = {{"kind", "PartialObjectMetadataList"},
                 {"apiVersion", "meta.k8s.io/v1"},
                 {"metadata", meta},
                 {"items", Json::array()}};
    // `metadata` is the only part copied. The paging fields in `meta` are the same as those of a
    // full list.
    for (const Json& item : items)
      list["items"].push_back({{"kind", "PartialObjectMetadata"},
                               {"apiVersion", "meta.k8s.io/v1"},
                               {"metadata", item.value("metadata", Json::object())}});
    call.res.status = 200;
    call.res.set_content(EncodeJson(list), "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1");
    return;
  }
  SendJson(call.res, 200, ListOf(call, items, meta));
}

// Fills the fields the server owns on a new object and stores it; answers 201.
void StoreNew(Call& call, Json object) {
  // The caller holds the store's lock. `meta` points into `object`, so all edits have to be done
  // before the object is moved into Write below.
  Json& meta = object["metadata"];
  meta["uid"] = NewUid();
  meta["creationTimestamp"] = NowRfc3339();
  if (!call.type.rbac) meta["generation"] = 1;
  // A resource version has no meaning before the object is stored, so one sent by the client must
  // not go into the store.
  meta.erase("resourceVersion");
  // A dry run answers with the same canonical form a real create would give, but without a
  // resourceVersion, because none was assigned.
  if (call.dry_run) return SendJson(call.res, 201, InVersion(call, Canonical(call.type, object)));
  ObjectPtr stored = call.impl.store.Write(call.type, std::move(object));
  SendJson(call.res, 201, InVersion(call, *stored));
}

void HandleCreate(Call& call) {
  Json body;
  // The helpers that return false have already written the error to `res`, so the handler only has
  // to return. The order matters as well: SettleNamespace needs the `metadata` object
  // ReadObjectBody provides.
  if (!ReadObjectBody(call, &body) || !SettleNamespace(call, body)) return;
  Json& meta = body["metadata"];
  std::string name = MetaString(body, "name");
  // A given name wins over generateName. The name is settled before the binding check, so a
  // refusal can already mention it.
  if (name.empty() && !MetaString(body, "generateName").empty()) {
    name = MetaString(body, "generateName") + RandomSuffix();
    meta["name"] = name;
  }
  if (!BindingWriteAllowedOrAnswer(call, body)) return;
  if (name.empty())
    return SendError(call.res, Invalid(call.type, "",
                                       {{"FieldValueRequired", "metadata.name",
                                         "Required value: name or generateName is required"}}));
  if (!MetaString(body, "resourceVersion").empty())
    return SendError(call.res,
                     Failure(500, "InternalError",
                             "Internal error occurred: resourceVersion should not be set on "
                             "objects to be created",
                             Json::object({{"causes",
                                            Json::array({Json::object({{"message",
                                                                        "resourceVersion should not be "
                                                                        "set on objects to be created"}})})}})));
  if (!ValidateRbacOrAnswer(call, body, nullptr)) return;
  // Held from the lookup until StoreNew has written, so that two creates of the same name cannot
  // both find the place free.
  auto lock = call.impl.store.Lock();
  if (call.impl.store.Find(call.type, call.ns, name)) return SendError(call.res, AlreadyExists(call.type, name));
  StoreNew(call, std::move(body));
}

// Checks a new version of a stored object (update or patch) and stores it; answers 200.
// The caller holds the store's lock.
void StoreChanged(Call& call, const Json& current, Json object) {
  // An empty version means the client does not care what it overwrites. A patched object starts
  // from the stored one and so carries the current version, unless the patch itself sets another;
  // that is how a patch can be made conditional.
  const std::string rv = MetaString(object, "resourceVersion");
  const std::string current_rv = MetaString(current, "resourceVersion");
  if (!rv.empty() && rv != current_rv)
    return SendError(call.res, Conflict(call.type, call.name,
                                        "the object has been modified; please apply your "
                                        "changes to the latest version and try again"));
  // The check sees the whole resulting object. A patch that only adds a subject is therefore still
  // measured against the role the binding refers to.
  if (!BindingWriteAllowedOrAnswer(call, object)) return;
  if (!ValidateRbacOrAnswer(call, object, &current)) return;
  Json& meta = object["metadata"];
  // Identity and creation time come from the stored object, whatever the client sent, so an update
  // cannot make the object look like a different one.
  meta["uid"] = current["metadata"].value("uid", "");
  meta["creationTimestamp"] = current["metadata"].value("creationTimestamp", Json());
  if (!call.type.rbac) {
    int64_t generation = current["metadata"].value("generation", int64_t{1});
    // Only a change in `spec` counts: at generation 3 a new label leaves it at 3, a changed spec
    // makes it 4. An object stored without a generation starts from 1.
    if (object.value("spec", Json()) != current.value("spec", Json())) ++generation;
    meta["generation"] = generation;
  }
  if (call.dry_run) return SendJson(call.res, 200, InVersion(call, Canonical(call.type, object)));
  ObjectPtr stored = call.impl.store.Write(call.type, std::move(object));
  SendJson(call.res, 200, InVersion(call, *stored));
}

bool SameNameOrAnswer(Call& call, const Json& object) {
  // A body without a name is refused too, since the empty name differs from the one in the URL.
  // For a patch this catches an attempt to rename the object or to remove its name.
  std::string name = MetaString(object, "name");
  if (name == call.name) return true;
  SendError(call.res,
            BadRequest("the name of the object (" + name + ") does not match the name on the URL (" + call.name + ")"));
  return false;
}

void HandleUpdate(Call& call) {
  Json body;
  // The body is read and checked before the lock is taken, so bad input does not keep other
  // requests waiting.
  if (!ReadObjectBody(call, &body) || !SettleNamespace(call, body) || !SameNameOrAnswer(call, body)) return;
  // Held until StoreChanged has written. Otherwise another write could slip in between the version
  // comparison and the store.
  auto lock = call.impl.store.Lock();
  ObjectPtr current = call.impl.store.Find(call.type, call.ns, call.name);
  if (!current) {
    if (!call.type.allow_create_on_update) return SendError(call.res, NotFound(call.type, call.name));
    if (!ValidateRbacOrAnswer(call, body, nullptr)) return;
    return StoreNew(call, std::move(body));
  }
  if (call.type.require_resource_version && MetaString(body, "resourceVersion").empty())
    return SendError(call.res, Invalid(call.type, call.name,
                                       {{"FieldValueInvalid", "metadata.resourceVersion",
                                         "Invalid value: 0x0: must be specified for an update"}}));
  StoreChanged(call, *current, std::move(body));
}

void HandlePatch(Call& call) {
  const std::string media = MediaType(call.req.get_header_value("Content-Type"));
  const bool json_patch = media == "application/json-patch+json";
  // There is no default: a missing or other Content-Type is refused, because a JSON Patch and a
  // merge patch cannot be told apart reliably from their content.
  if (!json_patch && media != "application/merge-patch+json")
    return SendError(call.res, UnsupportedMediaType("application/json-patch+json, "
                                                    "application/merge-patch+json"));
  Json patch;
  try {
    patch = Json::parse(call.req.body);
  } catch (const std::exception& e) {
    return SendError(call.res, BadRequest(e.what()));
  }
  // Covers reading, patching and writing as one step, so two patches of one object are applied one
  // after the other and neither is lost.
  auto lock = call.impl.store.Lock();
  ObjectPtr current = call.impl.store.Find(call.type, call.ns, call.name);
  if (!current) return SendError(call.res, NotFound(call.type, call.name));
  // The patch works on a copy in the path's version. A failing patch leaves the stored object as
  // it was, and a "test" on apiVersion sees the version the client asked for.
  Json doc = InVersion(call, *current);
  if (json_patch) {
    std::string error;
    switch (ApplyJsonPatch(doc, patch, &error)) {
      case PatchOutcome::kApplied: break;
      case PatchOutcome::kBadDocument: return SendError(call.res, BadRequest(error));
      case PatchOutcome::kFailed:
        // The server drops the patch library's explanation.
        return SendError(call.res,
                         Failure(422, "Invalid", "the server rejected our request due to an error in our request",
                                 Json::object()));
    }
  } else {
    ApplyMergePatch(doc, patch);
  }
  // A patch can replace the whole document or remove its metadata, so the shape is checked again
  // before anything below indexes into it.
  if (!doc.is_object() || !doc.contains("metadata") || !doc["metadata"].is_object())
    return SendError(call.res, BadRequest("the patched object is not an object with metadata"));
  if (!SameNameOrAnswer(call, doc)) return;
  if (doc.value("kind", "") != call.type.kind || doc.value("apiVersion", "") != call.type.api_version(call.version))
    return SendError(call.res, BadRequest("the patch must not change kind or apiVersion"));
  // The path's namespace is put back whatever the patch did, so a patch cannot move an object to
  // another namespace.
  if (call.type.namespaced) doc["metadata"]["namespace"] = call.ns;
  StoreChanged(call, *current, std::move(doc));
}

// DeleteOptions from the body; false after answering a malformed one.
bool ReadDeleteOptions(Call& call, Json* options) {
  *options = Json::object();
  // A delete without a body is the normal case and means no options.
  if (call.req.body.empty()) return true;
  try {
    *options = Json::parse(call.req.body);
  } catch (const std::exception& e) {
    SendError(call.res, BadRequest(e.what()));
    return false;
  }
  if (!options->is_object()) {
    SendError(call.res, BadRequest("json: cannot unmarshal " + std::string(options->type_name()) +
                                   " into Go value of type v1.DeleteOptions"));
    return false;
  }
  // Only ever switches the dry run on; one asked for in the query stays in force.
  if (options->contains("dryRun")) call.dry_run = true;
  return true;
}

void HandleDelete(Call& call) {
  Json options;
  if (!ReadDeleteOptions(call, &options)) return;
  auto lock = call.impl.store.Lock();
  ObjectPtr current = call.impl.store.Find(call.type, call.ns, call.name);
  if (!current) return SendError(call.res, NotFound(call.type, call.name));
  // Copied out before the object is erased, because the answer still names the uid.
  const std::string uid = MetaString(*current, "uid");
  const std::string rv = MetaString(*current, "resourceVersion");
  // Both preconditions are optional, and both are checked under the lock that also covers the
  // erase. A uid guards against deleting a namesake created later, a resourceVersion against
  // deleting an object that has changed since it was read.
  Json pre = options.value("preconditions", Json::object());
  if (pre.is_object() && pre.contains("uid") && pre["uid"].is_string() && pre["uid"] != uid)
    return SendError(call.res, Conflict(call.type, call.name,
                                        "Precondition failed: UID in precondition: " + pre["uid"].get<std::string>() +
                                            ", UID in object meta: " + uid));
  if (pre.is_object() && pre.contains("resourceVersion") && pre["resourceVersion"].is_string() &&
      pre["resourceVersion"] != rv)
    return SendError(call.res,
                     Conflict(call.type, call.name,
                              "Precondition failed: ResourceVersion in precondition: " +
                                  pre["resourceVersion"].get<std::string>() + ", ResourceVersion in meta: " + rv));
  if (!call.dry_run) call.impl.store.Erase(call.type, call.ns, call.name);
  SendJson(call.res, 200, SuccessStatus(call.type, call.name, uid));
}

void HandleDeleteCollection(Call& call) {
  Json options;
  Selector selector;
  if (!ReadDeleteOptions(call, &options) || !ParseSelectorOrAnswer(call, &selector)) return;
  // One lock for the whole collection: no object can appear or change between the selection and
  // the erase.
  auto lock = call.impl.store.Lock();
  std::vector<Json> deleted;
  for (const ObjectPtr& o : call.impl.store.Items(call.type, call.ns)) {
    if (!Matches(selector, *o)) continue;
    deleted.push_back(InVersion(call, *o));
    if (!call.dry_run) call.impl.store.Erase(call.type, MetaString(*o, "namespace"), MetaString(*o, "name"));
  }
  Json meta = Json::object();
  // Read after the erases, so the revision in the answer already includes these deletions.
  meta["resourceVersion"] = std::to_string(call.impl.store.resource_version());
  SendJson(call.res, 200, ListOf(call, deleted, meta));
}

// True when the client has closed its side of the connection.
bool PeerGone(const SSL* ssl) {
  if (!ssl) return false;
  // POLLRDHUP reports that the peer has shut down its sending side. The zero timeout makes this a
  // glance that never blocks the worker.
  pollfd p{SSL_get_fd(ssl), POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string EventLine(const std::string& type, const Json& object) {
  Json e = Json::object();
  // Each event is one JSON document on a line of its own; clients split the stream at the newline
  // EncodeJson ends with.
  e["type"] = type;
  e["object"] = object;
  return EncodeJson(e);
}

std::string ExpiredLine(uint64_t asked, uint64_t oldest) {
  // Sent as an event because a watch answers 200 before it streams, so the 410 can only travel
  // inside the body. With 5 asked for and 9 the oldest kept, the message ends in "5 (9)".
  ApiError gone = Failure(410, "Expired",
                          "too old resource version: " + std::to_string(asked) + " (" + std::to_string(oldest) + ")");
  return EventLine("ERROR", gone.status);
}

// An open watch: what it filters and how far into the history it has read.
struct WatchState {
  // `impl`, `type` and `ssl` are borrowed. The emulator, the resource table and the connection
  // must stay alive for as long as the stream runs.
  EmulatorCore* impl;
  const ResourceType* type;
  std::string version, ns;
  Selector selector;
  // The last revision looked at, whether or not that event passed the filters.
  uint64_t seen = 0;
  Clock::time_point deadline;
  // Filled while the store is locked and written on the provider's next turn without the lock, so
  // a slow client does not hold up other requests.
  std::string pending;  // lines not yet written
  bool finish = false;  // end after `pending`
  const SSL* ssl = nullptr;
};

void HandleWatch(Call& call) {
  // Shared because the provider below keeps running after this function has returned, and httplib
  // needs a callable it can copy.
  auto state = std::make_shared<WatchState>();
  if (!ParseSelectorOrAnswer(call, &state->selector)) return;
  long timeout = 1800;  // the server's minimum request timeout
  if (call.req.has_param("timeoutSeconds")) {
    try {
      timeout = std::stol(call.req.get_param_value("timeoutSeconds"));
    } catch (const std::exception&) {
      return SendError(call.res, BadRequest("invalid timeoutSeconds"));
    }
  }
  const std::string from = call.req.get_param_value("resourceVersion");
  // "resourceVersion=0" and a missing parameter lead to the same value, and both start with the
  // current objects.
  uint64_t from_rv = 0;
  if (!from.empty()) {
    try {
      from_rv = std::stoull(from);
    } catch (const std::exception&) {
      return SendError(call.res, BadRequest("invalid resourceVersion: " + from));
    }
  }
  state->impl = &call.impl;
  state->type = &call.type;
  state->version = call.version;
  state->ns = call.ns;
  // A negative timeout counts as zero. The deadline is tested only once nothing is pending, so
  // even then the initial events are delivered before the stream ends.
  state->deadline = Clock::now() + std::chrono::seconds(std::max(timeout, 0L));
  state->ssl = call.req.ssl;
  {
    // The initial objects and the position in `seen` must come from one moment. With a gap between
    // them, a change could be missing from both the ADDED events and what follows.
    auto lock = call.impl.store.Lock();
    if (from_rv == 0) {
      // No position given: the current objects first, as ADDED events.
      for (const ObjectPtr& o : call.impl.store.Items(call.type, call.ns))
        if (Matches(state->selector, *o)) state->pending += EventLine("ADDED", InVersion(call, *o));
      state->seen = call.impl.store.resource_version();
    } else if (from_rv < call.impl.store.oldest_retained()) {
      state->pending = ExpiredLine(from_rv, call.impl.store.oldest_retained());
      // The stream delivers the error line and then ends; the client has to list again to get a
      // usable revision.
      state->finish = true;
    } else {
      state->seen = from_rv;
    }
  }
  call.res.status = 200;
  // httplib calls this again and again until it returns false or the sink is done. One turn either
  // writes what is pending, ends the stream, or collects new events, waiting a little when there
  // are none; collected lines go out on the following turn.
  call.res.set_chunked_content_provider("application/json", [state](size_t, httplib::DataSink& sink) {
    if (!state->pending.empty()) {
      std::string out;
      // Emptied before the write, so no line is sent twice.
      out.swap(state->pending);
      if (!sink.write(out.data(), out.size())) return false;
      if (state->finish) sink.done();
      return true;
    }
    if (state->finish) {
      sink.done();
      return true;
    }
    Store& store = state->impl->store;
    auto lock = store.Lock();
    std::vector<ChangeEvent> events;
    if (store.shut_down() || Clock::now() >= state->deadline) {
      // Released first, because done() still writes the closing chunk to the client.
      lock.unlock();
      sink.done();
      return true;
    }
    // False when events after `seen` have already left the history. Continuing would skip changes
    // silently, so the watch ends with the same error as one started too far back.
    if (!store.EventsAfter(state->seen, &events)) {
      state->pending = ExpiredLine(state->seen, store.oldest_retained());
      state->finish = true;
      return true;
    }
    for (const ChangeEvent& e : events) {
      // Moves on before the filters below. Otherwise events of other types or namespaces would be
      // read again on each turn.
      state->seen = e.resource_version;
      // Compares addresses, not names. This works because the types all come from the one shared
      // table, so an event and a watch of the same type point to the same entry.
      if (e.resource != state->type) continue;
      if (!state->ns.empty() && MetaString(*e.object, "namespace") != state->ns) continue;
      if (!Matches(state->selector, *e.object)) continue;
      Json object = *e.object;
      object["apiVersion"] = state->type->api_version(state->version);
      state->pending += EventLine(e.type, object);
    }
    if (state->pending.empty()) {
      // The wait is cut into steps of at most 200 ms, so a client that has gone is noticed even
      // when nothing changes, and its worker is freed. It also ends no later than the deadline.
      store.WaitForChange(lock, std::min(state->deadline, Clock::now() + std::chrono::milliseconds(200)));
      lock.unlock();
      return !PeerGone(state->ssl);
    }
    return true;
  });
}

// ---------------------------------------------------------------- routing

void NoRoute(EmulatorCore& impl, const ApiPath& p, httplib::Response& res) {
  // A group some server knows answers a JSON Status (go-restful); otherwise nothing in the
  // chain claims the path and Go's plain-text not-found comes back.
  auto lock = impl.store.Lock();
  // Asks for the group's versions as if v1beta1 were served, so the form of the answer does not
  // depend on that option. "/apis/rbac.authorization.k8s.io/v9/x" gets a JSON Status, the same
  // path under korvane.io the plain text.
  const ApiGroup* group = FindGroup(p.group);
  bool known = p.group.empty() ||
               (group && !ServedVersions(impl.store, true, *group).empty() && p.group != kKorvaneGroup);
  lock.unlock();
  if (known) return SendError(res, GenericNotFound());
  SendPlainNotFound(res);
}

void RouteResource(EmulatorCore& impl, const ApiPath& p, const httplib::Request& req, httplib::Response& res,
                   const std::optional<UserInfo>& caller) {
  // Null for a resource the table does not have. The test of `type` in shape_ok below covers this,
  // and also a type that is reset because the store does not serve it.
  const ResourceType* type = FindResource(p.group, p.resource);
  bool version_served = false;
  {
    // Only for this block, since NoRoute and the handlers take the store's lock themselves.
    auto lock = impl.store.Lock();
    if (const ApiGroup* group = FindGroup(p.group)) {
      std::vector<std::string> served = ServedVersions(impl.store, impl.serve_v1beta1, *group);
      version_served = std::find(served.begin(), served.end(), p.version) != served.end();
    } else if (p.group.empty()) {
      version_served = p.version == "v1";  // the core group (/api/v1)
    }
    if (type && !impl.store.Served(*type)) type = nullptr;
  }
  // A namespaced resource is addressed inside a namespace, except for a list or watch across
  // all namespaces; a cluster-scoped one never is.
  const bool shape_ok = type &&
                        (type->namespaced ? p.namespaced || (p.name.empty() && req.method == "GET") : !p.namespaced);
  // For a namespaced type, GET /functions is fine, but POST /functions without a namespace is not.
  // For a cluster-scoped type, a path with namespaces/a/ is not. Subresources such as /status are
  // not found for any type.
  if (!version_served || !shape_ok || p.too_long || !p.subresource.empty()) return NoRoute(impl, p, res);

  // The braces fill the members in the order they are declared, so a new member has to go after
  // `name` or be added here as well.
  Call call{impl, req, res, *type, p.version, p.ns, p.name};
  call.dry_run = req.has_param("dryRun");
  // Left empty for other users, which makes BindingWriteAllowedOrAnswer let their writes pass.
  if (caller) {
    call.rbac = impl.Rbac();
    call.caller = caller;
  }
  // Either form turns the GET into a watch, also when the path names an object; the name then
  // works as a filter.
  const bool watch = p.watch || BoolParam(req, "watch");
  const std::string& m = req.method;
  if (m == "GET" && watch) return HandleWatch(call);
  if (m == "GET") return p.name.empty() ? HandleList(call) : HandleGet(call);
  if (m == "POST" && p.name.empty()) return HandleCreate(call);
  if (m == "PUT" && !p.name.empty()) return HandleUpdate(call);
  if (m == "PATCH" && !p.name.empty()) return HandlePatch(call);
  if (m == "DELETE") return p.name.empty() ? HandleDeleteCollection(call) : HandleDelete(call);
  // Left over are known paths with an unsuitable method, such as POST with a name or PUT without
  // one. The message uses the API verb ("create" for POST); a method not in the table, such as
  // OPTIONS, appears as it is.
  static const std::map<std::string, std::string> verbs = {{"POST", "create"}, {"PUT", "update"}, {"PATCH", "patch"}};
  auto v = verbs.find(m);
  SendError(res, MethodNotAllowed(v == verbs.end() ? m : v->second, *type));
}

void Route(EmulatorCore& impl, const httplib::Request& req, httplib::Response& res,
           const std::optional<UserInfo>& caller) {
  ApiPath p = ParsePath(req.path);
  using K = ApiPath::Kind;
  const bool v1beta1 = impl.serve_v1beta1;
  if (p.kind == K::kResource) return RouteResource(impl, p, req, res, caller);
  // What is left below are read-only documents, so another method gets the JSON not-found even on
  // a path that exists.
  if (req.method != "GET") return SendError(res, GenericNotFound());
  switch (p.kind) {
    case K::kVersion: return SendJson(res, 200, VersionDocument(v1beta1));
    case K::kCoreVersions:
      return SendJson(res, 200, CoreVersionsDocument("127.0.0.1:" + std::to_string(impl.port.load())));
    case K::kCoreResources:
      if (p.version != "v1") return SendError(res, GenericNotFound());
      return SendJson(res, 200, CoreResourcesDocument());
    case K::kGroups: {
      // The groups on offer depend on the store's contents, so the document is built under the
      // lock.
      auto lock = impl.store.Lock();
      return SendJson(res, 200, GroupListDocument(impl.store, v1beta1));
    }
    case K::kGroup:
    case K::kGroupVersion: {
      auto lock = impl.store.Lock();
      const ApiGroup* group = FindGroup(p.group);
      std::vector<std::string> served;
      if (group) served = ServedVersions(impl.store, v1beta1, *group);
      if (served.empty()) {
        // NoRoute locks the store itself, so this lock has to be released before the call. The
        // same goes for the unknown version below.
        lock.unlock();
        return NoRoute(impl, p, res);
      }
      if (p.kind == K::kGroup) return SendJson(res, 200, GroupDocument(*group, served));
      if (std::find(served.begin(), served.end(), p.version) == served.end()) {
        lock.unlock();
        return NoRoute(impl, p, res);
      }
      return SendJson(res, 200, ResourceListDocument(impl.store, p.group, p.version));
    }
    default:
      // /openapi/v2, /openapi/v3 and anything else: not served.
      return SendPlainNotFound(res);
  }
}

// ---------------------------------------------------------------- authentication

struct Identity {
  std::string user;
  std::string kind;  // "token", "basic", "certificate"
};

std::string Base64Decode(const std::string& in) {
  // Four characters decode to three bytes; the extra group leaves room to spare, so the buffer is
  // never empty.
  std::string out((in.size() / 4 + 1) * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return "";
  // EVP_DecodeBlock counts padding as zero bytes. "YTo=" returns 3, and one '=' is taken off to
  // leave the 2 bytes of "a:". Input that cannot be decoded gives an empty text, which has no
  // colon and so matches no user.
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::optional<Identity> Authenticate(EmulatorCore& impl, const httplib::Request& req) {
  // As the real server's union authenticator: a verified client certificate first, then the
  // Authorization header.
  if (req.ssl) {
    // This call returns a reference of its own, hence the X509_free on the way out.
    X509* peer = SSL_get1_peer_certificate(req.ssl);
    if (peer) {
      std::string cn;
      char buf[256];
      // The result has to be tested here, because the verify callback set in Start() lets the
      // handshake succeed with any certificate. One that did not verify, or has no common name, is
      // ignored, and the Authorization header decides.
      if (SSL_get_verify_result(req.ssl) == X509_V_OK &&
          X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buf, sizeof buf) > 0)
        cn = buf;
      X509_free(peer);
      if (!cn.empty()) return Identity{cn, "certificate"};
    }
  }
  const std::string auth = req.get_header_value("Authorization");
  // Guards both the token table and the basic users, which can change while requests are being
  // served.
  std::lock_guard<std::mutex> lock(impl.auth_mutex);
  if (auth.rfind("Bearer ", 0) == 0) {
    auto it = impl.tokens.find(auth.substr(7));
    if (it != impl.tokens.end()) return Identity{it->second, "token"};
  } else if (auth.rfind("Basic ", 0) == 0) {
    std::string pair = Base64Decode(auth.substr(6));
    // Split at the first colon, so a password may contain colons itself: "u:a:b" is user "u" with
    // password "a:b".
    size_t colon = pair.find(':');
    if (colon != std::string::npos) {
      auto it = impl.basic_users.find(pair.substr(0, colon));
      if (it != impl.basic_users.end() && it->second == pair.substr(colon + 1)) return Identity{it->first, "basic"};
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- faults

std::optional<Fault> TakeFault(EmulatorCore& impl, const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(impl.fault_mutex);
  // The first fault that fits is used, so the order in which faults were added matters. An empty
  // method fits any method and an empty prefix any path; when a regular expression is given, the
  // prefix is not consulted.
  for (auto it = impl.faults.begin(); it != impl.faults.end(); ++it) {
    if (!it->method.empty() && it->method != req.method) continue;
    if (!it->path_regex.empty()) {
      if (!RE2::PartialMatch(req.path, it->path_regex)) continue;
    } else if (req.path.rfind(it->path_prefix, 0) != 0) {
      continue;
    }
    // A fitting request uses up one skip and the search goes on with the later faults. With skip 2
    // and count 1, the first two requests pass this fault by, the third gets it, and then it is
    // gone.
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    // Copied first, because the erase below destroys the entry.
    Fault fault = *it;
    if (--it->count <= 0) impl.faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

// Declared ahead of its definition because DropConnection needs it before the log functions
// appear.
template <class F>
void Amend(EmulatorCore& impl, uint64_t seq, F&& change);

// Closes the connection under the TLS session without an answer (logged first: the client may
// look at the log as soon as it sees the connection end); whatever httplib writes afterwards
// goes nowhere.
void DropConnection(EmulatorCore& impl, uint64_t seq, const httplib::Request& req, bool* dropped) {
  *dropped = true;
  Amend(impl, seq, [](RecordedRequest& r) { r.dropped = true; });
  // Only shuts the socket down. The descriptor and the TLS session still belong to httplib, which
  // closes and frees them later.
  if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
}

HeldRequest HeldFrom(uint64_t seq, const httplib::Request& req, const std::string& identity, bool applied) {
  // The log's sequence number doubles as the id of the held request, so a held request can be
  // matched with its log entry.
  return HeldRequest{.id = seq, .method = req.method, .path = req.path, .identity = identity, .applied = applied};
}

// Applies a fault; false when the request should then be answered normally (after a stall, a
// hold the test released, or for the faults that act once it is answered).
bool ApplyFault(EmulatorCore& impl, uint64_t seq, const Fault& fault, const httplib::Request& req,
                const std::string& identity, httplib::Response& res, bool* dropped) {
  // Set for any action, also those that are answered normally afterwards; the padding then sits on
  // the ordinary answer.
  if (fault.header_bytes > 0) res.set_header("X-Padding", std::string(fault.header_bytes, 'p'));
  switch (fault.action) {
    case Fault::Action::kStatus: {
      // Starts as null and stays so unless the fault asks for an empty or a named object, so "no
      // details" and "empty details" remain different answers.
      Json details;
      if (fault.details == Fault::Details::kEmpty) details = Json::object();
      if (fault.details == Fault::Details::kNamed) {
        ApiPath p = ParsePath(req.path);
        details = StatusDetails(fault.details_name, p.group, p.resource);
      }
      if (fault.retry_after_seconds > 0) {
        if (details.is_null()) details = Json::object();
        // SendError copies this number into the Retry-After header.
        details["retryAfterSeconds"] = fault.retry_after_seconds;
      }
      SendError(res, Failure(fault.code, fault.reason, fault.message, details));
      return true;
    }
    case Fault::Action::kPlainText:
      res.status = fault.code;
      if (fault.retry_after_seconds > 0) res.set_header("Retry-After", std::to_string(fault.retry_after_seconds));
      res.set_content(fault.body, "text/plain; charset=utf-8");
      return true;
    case Fault::Action::kGarbled:
      res.status = 200;
      // Sets the label only; the body goes out as it is. With the header present, CompressAnswer
      // leaves the answer alone.
      if (!fault.content_encoding.empty()) res.set_header("Content-Encoding", fault.content_encoding);
      res.set_content(fault.body.empty() ? "{\"kind\":\"Garbled\",<<not json" : fault.body, "application/json");
      return true;
    case Fault::Action::kCutBody:
    case Fault::Action::kShortBody: return false;  // answered normally, then cut (CutAnswer)
    case Fault::Action::kApplyThenDrop:
    case Fault::Action::kHoldApplied: return false;  // applied, then dropped or held (AfterApplying)
    case Fault::Action::kHold:
      // Blocks this worker until the request is decided or the emulator stops. When released,
      // false sends it on to normal routing; otherwise the connection is dropped before anything
      // has been applied.
      if (impl.HoldUntilDecided(HeldFrom(seq, req, identity, false))) return false;
      DropConnection(impl, seq, req, dropped);
      return true;
    case Fault::Action::kStall: {
      std::unique_lock<std::mutex> lock(impl.stop_mutex);
      // Waits on the condition variable rather than sleeping, so that Stop() can cut a long stall
      // short. In that case the connection is dropped; after a full stall the request is answered
      // normally.
      impl.stop_cv.wait_for(lock, fault.stall, [&] { return impl.stopping; });
      if (!impl.stopping) return false;
      [[fallthrough]];
    }
    case Fault::Action::kDrop: DropConnection(impl, seq, req, dropped); return true;
  }
  return false;
}

// The faults that act once the request has been applied, before any byte of its answer.
void AfterApplying(EmulatorCore& impl, uint64_t seq, const Fault& fault, const httplib::Request& req,
                   const std::string& identity, bool* dropped) {
  // The handler has already run and its answer sits in `res`, but httplib sends it only after
  // Handle returns. Dropping here leaves the change in the store while the client never learns the
  // outcome.
  if (fault.action == Fault::Action::kApplyThenDrop ||
      (fault.action == Fault::Action::kHoldApplied && !impl.HoldUntilDecided(HeldFrom(seq, req, identity, true))))
    DropConnection(impl, seq, req, dropped);
}

// Whether the client named gzip among the codings it accepts.
bool AcceptsGzip(const std::string& accept_encoding) {
  size_t i = 0;
  while (i < accept_encoding.size()) {
    size_t j = accept_encoding.find(',', i);
    if (j == std::string::npos) j = accept_encoding.size();
    std::string coding = accept_encoding.substr(i, j - i);
    // Parameters after ';' are cut off and not read. "br, gzip;q=0.5" is split into "br" and
    // "gzip", and the second one matches.
    coding = coding.substr(0, coding.find(';'));
    coding.erase(0, coding.find_first_not_of(" \t"));
    coding.erase(coding.find_last_not_of(" \t") + 1);
    if (coding == "gzip") return true;
    i = j + 1;
  }
  return false;
}

// The gzip form of `body` (one member, default level).
std::string Gzip(const std::string& body) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: cannot start compressing");
  // deflateBound gives the largest size the output can have, which is why one call with Z_FINISH
  // is enough and no loop is needed.
  std::string out(deflateBound(&zs, body.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // Tested only after deflateEnd, so the stream's memory is released on the failing path too.
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: cannot compress the answer");
  return out;
}

// Compresses a whole (not streamed) answer as an API server does when it is large enough.
void CompressAnswer(const EmulatorOptions& options, bool accepts_gzip, httplib::Response& res) {
  // Zero switches compression off. The limit itself is included: with 1000 set, a body of 1000
  // bytes is compressed and one of 999 is not.
  if (options.gzip_from_bytes == 0 || !accepts_gzip || res.body.size() < options.gzip_from_bytes) return;
  if (res.has_header("Content-Encoding")) return;
  res.body = Gzip(res.body);
  res.set_header("Content-Encoding", "gzip");
}

// Applies a body fault to a whole answer: the body as sent is cut after `cut_after` bytes.
void CutAnswer(const Fault& fault, const httplib::Request& req, httplib::Response& res) {
  // Counts bytes as they travel: Handle compresses first, so for a gzip answer the cut falls in
  // the compressed data. A cut_after beyond the end keeps the whole body.
  const size_t keep = std::min(fault.cut_after, res.body.size());
  if (fault.action == Fault::Action::kShortBody) {
    // httplib takes the length from the shortened body, so the HTTP message is complete and only
    // its content breaks off. The other action announces the full length and delivers less.
    res.body.resize(keep);
    return;
  }
  // The provider writes what is kept, then closes the socket under the TLS session (as a drop
  // does) and fails: the client sees the connection end before the announced length.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  const std::string type = res.get_header_value("Content-Type");
  SSL* ssl = const_cast<SSL*>(req.ssl);
  res.set_content_provider(body->size(), type, [body, keep, ssl](size_t offset, size_t, httplib::DataSink& sink) {
    // Writes from `offset` on, so a call that starts partway continues correctly. With cut_after
    // at 10 of 50 bytes, the first call writes 10 and the next, at offset 10, closes the socket.
    if (offset < keep) return sink.write(body->data() + offset, keep - offset);
    if (ssl) ::shutdown(SSL_get_fd(ssl), SHUT_RDWR);
    return false;
  });
}

// ---------------------------------------------------------------- request log

uint64_t Record(EmulatorCore& impl, const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.query = RawQuery(req);
  r.content_type = req.get_header_value("Content-Type");
  r.accept = req.get_header_value("Accept");
  // Read from the untouched request: Handle removes this header soon afterwards, so recording has
  // to come first.
  r.accept_encoding = req.get_header_value("Accept-Encoding");
  r.authorization = req.get_header_value("Authorization");
  r.user_agent = req.get_header_value("User-Agent");
  r.body = req.body;
  std::lock_guard<std::mutex> lock(impl.log_mutex);
  // Number and entry are taken under one lock, which keeps the log in ascending order. Amend
  // depends on that order.
  uint64_t seq = impl.next_sequence++;
  impl.log.emplace_back(seq, std::move(r));
  return seq;
}

template <class F>
void Amend(EmulatorCore& impl, uint64_t seq, F&& change) {
  std::lock_guard<std::mutex> lock(impl.log_mutex);
  // Searches from the end, where recent requests are. An entry that is no longer there is passed
  // over quietly, and the ascending numbers let the search stop early. `change` runs with the
  // log's mutex held, so it must not call Record or Amend.
  for (auto it = impl.log.rbegin(); it != impl.log.rend(); ++it) {
    if (it->first == seq) {
      change(it->second);
      return;
    }
    if (it->first < seq) return;
  }
}

// ---------------------------------------------------------------- connection tracking

void ForgetConnection(void* parent, void* core, CRYPTO_EX_DATA*, int, long, void*) {
  // OpenSSL calls this for each SSL being freed, also for those that never had the slot set.
  // Removal takes the same mutex as CloseConnections, so that function cannot come across a
  // pointer that is already gone.
  if (!core) return;
  auto* self = static_cast<EmulatorCore*>(core);
  std::lock_guard<std::mutex> lock(self->connection_mutex);
  self->connections.erase(static_cast<SSL*>(parent));
}

// The SSL ex-data slot that points a connection at its emulator; freed with the SSL.
int ConnectionSlot() {
  // A static local is set up once, even with several threads, so all emulators in the process
  // share one slot number. What differs is the value stored in each connection.
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, ForgetConnection);
  return slot;
}

// Called by OpenSSL as each handshake starts, before anything is read from the client.
void OnTlsEvent(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_START)) return;
  SSL* s = const_cast<SSL*>(ssl);
  auto* self = static_cast<EmulatorCore*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(s)));
  // A connection already marked is left alone, so a later handshake on it neither adds it again
  // nor counts twice in `handshakes`.
  if (!self || SSL_get_ex_data(s, ConnectionSlot())) return;
  std::lock_guard<std::mutex> lock(self->connection_mutex);
  SSL_set_ex_data(s, ConnectionSlot(), self);
  self->connections.insert(s);
  ++self->handshakes;
}

}  // namespace

// ---------------------------------------------------------------- Impl

bool EmulatorCore::HoldUntilDecided(HeldRequest request) {
  // Taken before `request` is moved into the map below; the id is needed again afterwards.
  const uint64_t id = request.id;
  std::unique_lock<std::mutex> lock(stop_mutex);
  held[id] = HeldEntry{std::move(request), HeldDecision::kWaiting};
  // Wakes whoever waits on this condition variable for a change in `held`. It is shared with
  // stalls and Stop(), which is why each wait has a condition of its own to test.
  stop_cv.notify_all();
  stop_cv.wait(lock, [&] { return stopping || held[id].decision != HeldDecision::kWaiting; });
  // Stopping outweighs a decision made at the same moment. The caller then drops the connection,
  // so no worker is left waiting during shutdown.
  const bool go_on = !stopping && held[id].decision == HeldDecision::kGoOn;
  held.erase(id);
  return go_on;
}

void EmulatorCore::DecideHeld(uint64_t id, HeldDecision decision) {
  std::lock_guard<std::mutex> lock(stop_mutex);
  auto it = held.find(id);
  // Only the first decision counts. An id that was never held, or has already finished, is
  // ignored.
  if (it == held.end() || it->second.decision != HeldDecision::kWaiting) return;
  it->second.decision = decision;
  stop_cv.notify_all();
}

void EmulatorCore::CloseConnections() {
  std::lock_guard<std::mutex> lock(connection_mutex);
  // Shutting the socket down wakes a worker blocked on it. The worker then frees the connection
  // itself, and ForgetConnection takes it out of the set.
  for (SSL* ssl : connections) ::shutdown(SSL_get_fd(ssl), SHUT_RDWR);
}

EmulatorCore::EmulatorCore(EmulatorOptions opts) : options(opts), serve_v1beta1(opts.serve_v1beta1) {}

// Stop() does nothing when the server is not running, so an explicit Stop() beforehand does no
// harm. When it is running, the listener thread has to be joined before its std::thread member is
// destroyed.
EmulatorCore::~EmulatorCore() { Stop(); }

void EmulatorCore::Handle(const httplib::Request& req, httplib::Response& res) {
  // Recorded before authentication, so refused requests appear in the log as well. The outcome is
  // filled in later under `seq`.
  const uint64_t seq = Record(*this, req);
  // httplib never compresses on its own: answers are compressed only as options say (below),
  // so that bodies and stream framing are what tests expect.
  const bool accepts_gzip = AcceptsGzip(req.get_header_value("Accept-Encoding"));
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  std::optional<Identity> who = Authenticate(*this, req);
  bool dropped = false;
  if (!who) {
    SendError(res, Unauthorized());
  } else {
    // Filled in now and not with the status at the end, because a held or stalled request can be
    // looked up in the log while it waits.
    Amend(*this, seq, [&](RecordedRequest& r) {
      r.identity = who->user;
      r.auth_kind = who->kind;
    });
    // Authorization runs before anything else answers, as in the API server's filter chain:
    // a refused request never reaches a scripted fault or the handlers.
    std::shared_ptr<const RbacPolicy> policy = Rbac();
    // Empty without a policy or for a user that is not a service account. Such a request skips
    // authorization here and the binding check in the handlers.
    std::optional<UserInfo> caller = policy ? ServiceAccountUser(who->user) : std::nullopt;
    bool refused = false;
    if (caller) {
      RequestAttributes attributes = ReadAttributes(*caller, req.method, req.path, RawQuery(req));
      std::string reason;
      refused = !policy->Authorize(attributes, &reason);
      if (refused) SendError(res, Forbidden(attributes, reason));
    }
    std::optional<Fault> fault;
    if (!refused) {
      fault = TakeFault(*this, req);
      // Routing is reached without a fault or when ApplyFault returns false. When it returns true,
      // the answer is written or the connection dropped, and the handlers do not run.
      if (!fault || !ApplyFault(*this, seq, *fault, req, who->user, res, &dropped)) {
        Route(*this, req, res, caller);
        if (fault) AfterApplying(*this, seq, *fault, req, who->user, &dropped);
      }
    }
    // A watch hands httplib a provider and leaves `body` empty, so there is nothing here to
    // compress or cut.
    const bool streamed = res.content_length_ > 0 || static_cast<bool>(res.content_provider_);
    if (!dropped && !streamed) {
      // Compression comes before the cut, so that a cut gzip answer breaks off inside the
      // compressed data.
      CompressAnswer(options, accepts_gzip, res);
      if (fault && (fault->action == Fault::Action::kCutBody || fault->action == Fault::Action::kShortBody))
        CutAnswer(*fault, req, res);
    }
  }
  Amend(*this, seq, [&](RecordedRequest& r) {
    // Zero stands for "no answer was sent", whatever code `res` may already hold.
    r.status = dropped ? 0 : res.status;
    r.dropped = dropped;
    r.answer_bytes = res.body.size();
  });
  if (options.access_log) {
    // Who, never with what: the identity is a user name or certificate CN.
    std::fprintf(stderr, "emulator: %s %s -> %s (%s)\n", req.method.c_str(), req.path.c_str(),
                 dropped ? "dropped" : std::to_string(res.status).c_str(),
                 who ? (who->kind + " " + who->user).c_str() : "unauthenticated");
  }
}

bool EmulatorCore::Start() {
  if (running) return true;
  // A client that goes away mid-answer must not kill the test process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // httplib calls this while building the server. Returning false makes is_valid() fail below, so
  // a bad key or certificate is reported before a port is bound.
  http = std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) {
    BIO* cert_bio = BIO_new_mem_buf(server_cert.cert_pem.data(), static_cast<int>(server_cert.cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(server_cert.key_pem.data(), static_cast<int>(server_cert.key_pem.size()));
    BIO* ca_bio = BIO_new_mem_buf(ca->cert_pem().data(), static_cast<int>(ca->cert_pem().size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    X509* ca_cert = PEM_read_bio_X509(ca_bio, nullptr, nullptr, nullptr);
    // The CA goes into the trust store so that client certificates it signed verify; Authenticate
    // reads that result later.
    bool ok = cert && key && ca_cert && SSL_CTX_use_certificate(&ctx, cert) == 1 &&
              SSL_CTX_use_PrivateKey(&ctx, key) == 1 && X509_STORE_add_cert(SSL_CTX_get_cert_store(&ctx), ca_cert) == 1;
    // The context took its own references in the calls above, so these are released on success and
    // failure alike. The free functions accept null, which covers a PEM text that did not parse.
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_free(ca_cert);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    BIO_free(ca_bio);
    // Ask for a client certificate but accept the handshake without one, or with one that
    // does not verify: the authenticator decides (401), as the real server does.
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    // OnTlsEvent finds its emulator through this pointer, as OpenSSL callbacks carry no argument
    // of their own for it.
    SSL_CTX_set_app_data(&ctx, this);
    SSL_CTX_set_info_callback(&ctx, OnTlsEvent);
    // No stateless tickets: a client resuming the session of a connection it abandoned
    // mid-answer (a header line too long for it, say) was refused with an internal-error
    // alert; the server's own session cache resumes it.
    SSL_CTX_set_options(&ctx, SSL_OP_NO_TICKET);
    // Reserves the slot now, before the first connection is made.
    ConnectionSlot();
    return ok;
  });
  if (!http->is_valid()) {
    std::fprintf(stderr, "emulator: TLS setup failed\n");
    return false;
  }
  // Every keep-alive connection and every watch holds a worker.
  http->new_task_queue = [] { return new httplib::ThreadPool(64); };
  http->set_keep_alive_max_count(100000);
  http->set_tcp_nodelay(true);
  // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, which would let two emulators
  // share one given port and split its connections between them.
  http->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });  // headers and body go out in separate writes
  http->set_read_timeout(30, 0);
  http->set_write_timeout(30, 0);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  // One handler for each method and any path: httplib does no routing here, so authentication,
  // faults and the log apply to unknown paths too.
  http->Get(".*", handler);
  http->Post(".*", handler);
  http->Put(".*", handler);
  http->Patch(".*", handler);
  http->Delete(".*", handler);
  http->Options(".*", handler);
  // A handler bug answers a Status like any server error rather than an empty 500.
  http->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    SendError(res, Failure(500, "InternalError", "Internal error occurred: " + what));
  });
  {
    std::lock_guard<std::mutex> lock(stop_mutex);
    // Cleared before the first request can arrive. After an earlier Stop() the flag is still set
    // and would make each hold and stall drop its connection at once.
    stopping = false;
  }
  {
    auto lock = store.Lock();
    // The counterpart of Shutdown() in Stop(): while the store reports shut_down(), a watch ends
    // on its first turn with nothing pending.
    store.Restart();
  }
  // Port 0 lets the system choose a free port, and the number actually bound is kept in `port`. A
  // failed bind gives a value of zero or less in both cases.
  int bound = options.port == 0 ? http->bind_to_any_port("127.0.0.1")
                                : (http->bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "emulator: cannot bind 127.0.0.1:%d\n", options.port);
    http.reset();
    return false;
  }
  port = bound;
  running = true;
  // Has to come before the thread is created, because the thread itself sets it to true; the other
  // way round, a listener that fails at once would be waited for without end.
  listener_done = false;
  listener = std::thread([this] {
    http->listen_after_bind();
    listener_done = true;
  });
  // httplib's stop() does nothing before the listen loop runs, so a Stop() right after
  // Start() would leave the listener blocked in accept(): return only once it runs.
  while (!http->is_running() && !listener_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void EmulatorCore::Stop() {
  // The exchange lets just one caller through, so stopping twice or from two threads runs the
  // steps below once.
  if (!running.exchange(false)) return;
  {
    std::lock_guard<std::mutex> lock(stop_mutex);
    // Changed under the mutex the waiters use. Otherwise one that had just tested its condition,
    // but was not yet asleep, would miss the wake-up.
    stopping = true;
  }
  stop_cv.notify_all();
  {
    auto lock = store.Lock();
    // Open watches notice this on their next turn and end their streams, which frees their
    // workers.
    store.Shutdown();
  }
  http->stop();
  // Keep closing connections until every worker has returned: one accepted just before the
  // listener closed may start its handshake only now.
  while (!listener_done) {
    // Wakes workers that sit waiting for the next request on an idle connection and would
    // otherwise stay until their timeout.
    CloseConnections();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The thread uses `http`, so it has to be finished before the server object is released.
  if (listener.joinable()) listener.join();
  http.reset();
}

}  // namespace vantrell::emulator
