/*
 * Puts API objects into a fixed member order, fills in and checks RBAC bindings, and decides which
 * objects a label or field selector picks. Defaults must be applied before validation, because
 * ValidateRbac reports an empty roleRef API group as an error that ApplyRbacDefaults would have
 * filled in. For selectors, ParseSelector cuts the text into terms and turns each into a
 * Requirement, and Matches later tests these against an object through Holds. No state is kept
 * between calls; results travel through return values and the arguments passed in.
 */
#include "tests/emulator/objects.h"

#include <algorithm>

namespace vantrell::emulator {
namespace {

// Rebuilds objects at each depth by inserting their members in byte order, which the ordered Json
// then keeps, so "B" comes before "a". Array elements keep their places, since their order carries
// meaning.
Json SortKeys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& v : value) out.push_back(SortKeys(v));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const std::string& k : keys) out[k] = SortKeys(value.at(k));
  return out;
}

// Copies the listed members of `from` in this order; `always` members are written even when
// absent (as null), the others only when present.
Json Ordered(const Json& from, const std::vector<const char*>& keys, const std::vector<const char*>& always = {}) {
  Json out = Json::object();
  // Anything but an object gives {}, without even the `always` members.
  if (!from.is_object()) return out;
  for (const char* k : keys) {
    auto it = from.find(k);
    if (it != from.end()) {
      // Members that are not listed never reach the result, so a new field has to be added to the
      // caller's list to survive.
      out[k] = *it;
    } else if (std::find_if(always.begin(), always.end(), [&](const char* a) { return std::string(a) == k; }) !=
               always.end()) {
      // The lookup above wraps one side in std::string to compare text; == on two char pointers
      // would compare addresses.
      out[k] = nullptr;
    }
  }
  return out;
}

// An object without a creation time still shows "creationTimestamp": null, the way Go encodes an
// unset time.
Json CanonicalMeta(const Json& meta) {
  return Ordered(meta,
                 {"name", "generateName", "namespace", "selfLink", "uid", "resourceVersion", "generation",
                  "creationTimestamp", "deletionTimestamp", "deletionGracePeriodSeconds", "labels", "annotations",
                  "ownerReferences", "finalizers", "clusterName", "managedFields"},
                 {"creationTimestamp"});
}

// An absent member, a value that is not a string and a parent that is not an object all read as
// "", so callers cannot tell missing from empty.
std::string Str(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Serves both as message text and as the comparison key in ValidateRbac: two references count as
// equal when these three strings agree, whatever other members they have.
std::string GoRoleRef(const Json& ref) {
  return "rbac.RoleRef{APIGroup:\"" + Str(ref, "apiGroup") + "\", Kind:\"" + Str(ref, "kind") + "\", Name:\"" +
         Str(ref, "name") + "\"}";
}

bool SplitRequirement(const std::string& text, Requirement* r, bool fields, std::string* error);

// Strips spaces only; tabs and line breaks stay.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Splits at commas that are not inside parentheses.
std::vector<std::string> SplitTerms(const std::string& text) {
  // "a in (x,y),b=1" gives "a in (x,y)" and "b=1". Empty terms are kept, so "a," yields "a" and
  // "", and SplitRequirement then rejects the second.
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(Trim(cur));
  return out;
}

// Reads one trimmed term. With `fields` set only =, == and != are understood; set operators and
// existence tests belong to labels.
bool SplitRequirement(const std::string& text, Requirement* r, bool fields, std::string* error) {
  using Op = Requirement::Op;
  auto fail = [&] {
    *error = "unable to parse requirement: " + text;
    return false;
  };
  if (text.empty()) return fail();
  size_t pos;
  // The two-character operators are tried before the single '='. Otherwise "a!=b" would give the
  // key "a!" and "a==b" the value "=b".
  if ((pos = text.find("!=")) != std::string::npos) {
    r->op = Op::kNotEquals;
    r->key = Trim(text.substr(0, pos));
    r->values = {Trim(text.substr(pos + 2))};
  } else if ((pos = text.find("==")) != std::string::npos) {
    r->op = Op::kEquals;
    r->key = Trim(text.substr(0, pos));
    r->values = {Trim(text.substr(pos + 2))};
  } else if ((pos = text.find('=')) != std::string::npos) {
    r->op = Op::kEquals;
    r->key = Trim(text.substr(0, pos));
    r->values = {Trim(text.substr(pos + 1))};
  } else if (!fields && (pos = text.find(" notin ")) != std::string::npos) {
    r->op = Op::kNotIn;
  } else if (!fields && (pos = text.find(" in ")) != std::string::npos) {
    r->op = Op::kIn;
  } else if (!fields && text[0] == '!') {
    // Reached only without an equals sign: "!a=b" takes an earlier branch and fails at the key
    // check with "!a" as its key.
    r->op = Op::kNotExists;
    r->key = Trim(text.substr(1));
  } else if (!fields) {
    r->op = Op::kExists;
    r->key = text;
  } else {
    *error = "invalid selector: '" + text + "'; can't understand '" + text + "'";
    return false;
  }
  if (r->op == Op::kIn || r->op == Op::kNotIn) {
    r->key = Trim(text.substr(0, pos));
    // Skips " in " (4 characters) or " notin " (7). For "env in (a, b)" `pos` is 3, the key is
    // "env" and the set is "(a, b)".
    std::string set = Trim(text.substr(pos + (r->op == Op::kIn ? 4 : 7)));
    if (set.size() < 2 || set.front() != '(' || set.back() != ')') return fail();
    r->values.clear();
    for (const std::string& v : SplitTerms(set.substr(1, set.size() - 2)))
      if (!v.empty()) r->values.push_back(v);
  }
  // Catches text that fell through to the existence test without being a plain key, such as "a b".
  if (r->key.empty() || r->key.find_first_of(" ()!") != std::string::npos) return fail();
  return true;
}

// The negative operators also hold when the key is absent, so "env!=prod" selects objects that
// have no env label at all. Equality is treated as a set of one value.
bool Holds(const Requirement& r, bool present, const std::string& value) {
  using Op = Requirement::Op;
  bool in = std::find(r.values.begin(), r.values.end(), value) != r.values.end();
  switch (r.op) {
    case Op::kEquals:
    case Op::kIn: return present && in;
    case Op::kNotEquals:
    case Op::kNotIn: return !present || !in;
    case Op::kExists: return present;
    case Op::kNotExists: return !present;
  }
  return false;
}

}  // namespace

// Gives "" when metadata is missing or is not an object, so a cluster-wide object reads as having
// an empty namespace.
std::string MetaString(const Json& object, const char* key) {
  auto meta = object.find("metadata");
  if (meta == object.end() || !meta->is_object()) return "";
  return Str(*meta, key);
}

Json Canonical(const ResourceType& type, const Json& object) {
  // Custom resources have no fixed field list here, so nothing is dropped and the keys are sorted
  // throughout.
  if (type.custom) return SortKeys(object);
  Json out = Ordered(object, {"kind", "apiVersion"});
  // The contains check is required: indexing a const Json with a missing key is undefined.
  out["metadata"] = CanonicalMeta(object.contains("metadata") ? object["metadata"] : Json());
  if (type.rbac) {
    auto subjects = object.find("subjects");
    // An empty subject list is left out of the result, not written as [].
    if (subjects != object.end() && subjects->is_array() && !subjects->empty()) {
      Json list = Json::array();
      for (const Json& s : *subjects) list.push_back(Ordered(s, {"kind", "apiGroup", "name", "namespace"}));
      out["subjects"] = std::move(list);
    }
    Json ref = Ordered(object.value("roleRef", Json::object()), {"apiGroup", "kind", "name"});
    // The reference is written with all three members, using "" for those that are absent.
    for (const char* k : {"apiGroup", "kind", "name"})
      if (!ref.contains(k)) ref[k] = "";
    out["roleRef"] = std::move(ref);
  } else {
    out["spec"] = object.value("spec", Json::object());
    out["status"] = object.value("status", Json::object());
    // What secrets and config maps hold, as given (a metadata-only list leaves it out).
    for (const char* k : {"type", "data", "binaryData", "immutable"})
      if (object.contains(k)) out[k] = object[k];
  }
  return out;
}

void ApplyRbacDefaults(Json& object) {
  // Indexing creates the member when it is missing, so after this call the object has a roleRef
  // even if none was sent.
  Json& ref = object["roleRef"];
  if (!ref.is_object()) ref = Json::object();
  if (Str(ref, "apiGroup").empty()) ref["apiGroup"] = kRbacGroup;
  auto subjects = object.find("subjects");
  if (subjects == object.end() || !subjects->is_array()) return;
  for (Json& s : *subjects) {
    if (!s.is_object() || !Str(s, "apiGroup").empty()) continue;
    std::string kind = Str(s, "kind");
    // Service accounts are left without a group, because ValidateRbac accepts nothing but an empty
    // one for them.
    if (kind == "User" || kind == "Group") s["apiGroup"] = kRbacGroup;
  }
}

// Collects all the errors it finds instead of stopping at the first; an empty result means the
// object passed. `old` is null when there is no earlier object to compare with.
std::vector<FieldError> ValidateRbac(const ResourceType& type, const Json& object, const Json* old) {
  std::vector<FieldError> errors;
  const bool cluster = !type.namespaced;
  const Json ref = object.value("roleRef", Json::object());
  // Both sides need their defaults applied, or an API group missing on one of them would count as
  // a change.
  if (old && GoRoleRef(old->value("roleRef", Json::object())) != GoRoleRef(ref)) {
    errors.push_back({"FieldValueInvalid", "roleRef", "Invalid value: " + GoRoleRef(ref) + ": cannot change roleRef"});
  }
  if (Str(ref, "apiGroup") != kRbacGroup)
    errors.push_back({"FieldValueNotSupported", "roleRef.apiGroup",
                      "Unsupported value: \"" + Str(ref, "apiGroup") +
                          "\": supported values: \"rbac.authorization.k8s.io\""});
  std::string ref_kind = Str(ref, "kind");
  // The conditional binds more loosely than &&, so this reads as two separate tests: a
  // cluster-wide binding may refer only to a ClusterRole, a namespaced one to either kind.
  if (cluster ? ref_kind != "ClusterRole" : ref_kind != "Role" && ref_kind != "ClusterRole")
    errors.push_back({"FieldValueNotSupported", "roleRef.kind",
                      "Unsupported value: \"" + ref_kind +
                          "\": supported values: " + (cluster ? "\"ClusterRole\"" : "\"Role\", \"ClusterRole\"")});
  if (Str(ref, "name").empty()) errors.push_back({"FieldValueRequired", "roleRef.name", "Required value"});
  auto subjects = object.find("subjects");
  if (subjects != object.end() && subjects->is_array()) {
    for (size_t i = 0; i < subjects->size(); ++i) {
      const Json& s = (*subjects)[i];
      std::string at = "subjects[" + std::to_string(i) + "]";
      if (Str(s, "name").empty()) errors.push_back({"FieldValueRequired", at + ".name", "Required value"});
      std::string kind = Str(s, "kind");
      if (kind == "ServiceAccount") {
        if (!Str(s, "apiGroup").empty())
          errors.push_back({"FieldValueNotSupported", at + ".apiGroup",
                            "Unsupported value: \"" + Str(s, "apiGroup") + "\": supported values: \"\""});
        // A cluster-wide binding has no namespace of its own, so the account has to name one.
        if (cluster && Str(s, "namespace").empty())
          errors.push_back({"FieldValueRequired", at + ".namespace", "Required value"});
      } else if (kind != "User" && kind != "Group") {
        errors.push_back({"FieldValueNotSupported", at + ".kind",
                          "Unsupported value: \"" + kind +
                              "\": supported values: \"ServiceAccount\", \"User\", \"Group\""});
      }
    }
  }
  return errors;
}

// Blank text adds no requirement. On failure `error` is set and `out` may already hold the terms
// parsed before the bad one, so it should not be used.
bool ParseSelector(const std::string& labels, const std::string& fields, Selector* out, std::string* error) {
  *out = Selector{};
  if (!Trim(labels).empty()) {
    for (const std::string& term : SplitTerms(labels)) {
      Requirement r;
      if (!SplitRequirement(term, &r, false, error)) return false;
      out->labels.push_back(std::move(r));
    }
  }
  if (!Trim(fields).empty()) {
    for (const std::string& term : SplitTerms(fields)) {
      Requirement r;
      if (!SplitRequirement(term, &r, true, error)) return false;
      // Only the two fields that Matches can look up are let through; it treats any key other than
      // metadata.name as the namespace.
      if (r.key != "metadata.name" && r.key != "metadata.namespace") {
        *error = "field label not supported: " + r.key;
        return false;
      }
      out->fields.push_back(std::move(r));
    }
  }
  return true;
}

// All requirements must hold, so an empty selector matches any object.
bool Matches(const Selector& selector, const Json& object) {
  Json labels = Json::object();
  if (object.contains("metadata") && object["metadata"].contains("labels") && object["metadata"]["labels"].is_object())
    labels = object["metadata"]["labels"];
  for (const Requirement& r : selector.labels) {
    auto it = labels.find(r.key);
    // A label whose value is not a string counts as absent.
    bool present = it != labels.end() && it->is_string();
    if (!Holds(r, present, present ? it->get<std::string>() : "")) return false;
  }
  for (const Requirement& r : selector.fields) {
    std::string value = MetaString(object, r.key == "metadata.name" ? "name" : "namespace");
    // Fields are passed as present even when empty, so "metadata.namespace=" matches cluster-wide
    // objects.
    if (!Holds(r, true, value)) return false;
  }
  return true;
}

}  // namespace vantrell::emulator
