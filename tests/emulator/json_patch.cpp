/*
 * Applies two kinds of patch to JSON values held in memory. For an operation list, ApplyJsonPatch
 * first checks the shape of the whole list, then runs ApplyOne for each operation on a working
 * copy and moves that copy into the caller's document once all have succeeded. ApplyOne turns
 * pointer strings into token lists, which Resolve walks down to a node; Add and Remove resolve
 * only as far as the parent and handle the last token themselves. ApplyMergePatch does not use
 * this path: it recurses through the patch and changes its target directly.
 */
#include "tests/emulator/json_patch.h"

#include <vector>

namespace vantrell::emulator {
namespace {

// Splits a pointer into unescaped tokens: "/a~1b/c" gives "a/b" and "c". An empty pointer gives no
// tokens and names the whole document, while "/" gives one empty token, the member whose name is
// empty.
bool ParsePointer(const std::string& pointer, std::vector<std::string>* tokens) {
  tokens->clear();
  if (pointer.empty()) return true;
  if (pointer[0] != '/') return false;
  std::string token;
  // Runs one step past the last character, so the end of the string closes the final token just as
  // a slash does.
  for (size_t i = 1; i <= pointer.size(); ++i) {
    if (i == pointer.size() || pointer[i] == '/') {
      tokens->push_back(token);
      token.clear();
    } else if (pointer[i] == '~') {
      if (i + 1 >= pointer.size() || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) return false;
      token += pointer[i + 1] == '0' ? '~' : '/';
      // Steps over the digit so it is not read again. Decoding in a single pass turns "~01" into
      // "~1" and not into "/".
      ++i;
    } else {
      token += pointer[i];
    }
  }
  return true;
}

// An array index without sign or leading zeros, below `limit` (inclusive when `may_end`).
bool ParseIndex(const std::string& token, size_t size, bool may_end, size_t* index) {
  // Nine digits at most keep the number within the range of stoul, which would throw on overflow.
  // "0" passes, "01" does not.
  if (token.empty() || token.size() > 9 || (token.size() > 1 && token[0] == '0')) return false;
  for (char c : token)
    if (c < '0' || c > '9') return false;
  *index = std::stoul(token);
  return may_end ? *index <= size : *index < size;
}

// The value that `tokens[0..count)` names, or null when it does not exist.
Json* Resolve(Json& doc, const std::vector<std::string>& tokens, size_t count) {
  // With a count of 0 this stays the document itself. The result points into `doc`, so it must be
  // used before a container on its way is changed.
  Json* at = &doc;
  for (size_t i = 0; i < count; ++i) {
    if (at->is_object()) {
      auto it = at->find(tokens[i]);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      size_t index = 0;
      if (!ParseIndex(tokens[i], at->size(), false, &index)) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

// Equality as a `test` compares (RFC 6902 4.6): the members of objects in any order (the
// ordered form's own == would compare their order too), arrays element by element.
bool JsonEqual(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    // Keys are unique, so equal sizes plus a match for each member of `a` leave no extra member in
    // `b`.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !JsonEqual(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!JsonEqual(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// The parent must exist already; only the last token may be new. An object member is overwritten,
// but an array element is inserted: index 1 in [x,y] gives [x,new,y], index 2 appends, index 3
// fails.
bool Add(Json& doc, const std::vector<std::string>& path, Json value) {
  if (path.empty()) {
    doc = std::move(value);
    return true;
  }
  Json* parent = Resolve(doc, path, path.size() - 1);
  if (!parent) return false;
  const std::string& last = path.back();
  if (parent->is_object()) {
    (*parent)[last] = std::move(value);
    return true;
  }
  if (!parent->is_array()) return false;
  if (last == "-") {
    parent->push_back(std::move(value));
    return true;
  }
  size_t index = 0;
  if (!ParseIndex(last, parent->size(), true, &index)) return false;
  parent->insert(parent->begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
  return true;
}

// Refuses the root. `removed` may be null; otherwise it gets a copy before the erase, which
// invalidates the element.
bool Remove(Json& doc, const std::vector<std::string>& path, Json* removed) {
  if (path.empty()) return false;
  Json* parent = Resolve(doc, path, path.size() - 1);
  if (!parent) return false;
  if (parent->is_object()) {
    auto it = parent->find(path.back());
    if (it == parent->end()) return false;
    if (removed) *removed = *it;
    parent->erase(it);
    return true;
  }
  size_t index = 0;
  if (!parent->is_array() || !ParseIndex(path.back(), parent->size(), false, &index)) return false;
  if (removed) *removed = (*parent)[index];
  parent->erase(parent->begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool ApplyOne(Json& doc, const Json& op, std::string* error) {
  auto member = [&](const char* key) -> const Json* {
    auto it = op.find(key);
    return it == op.end() ? nullptr : &*it;
  };
  const Json* name = member("op");
  const Json* path_value = member("path");
  if (!name || !name->is_string() || !path_value || !path_value->is_string()) {
    *error = "operation lacks op or path";
    return false;
  }
  std::vector<std::string> path;
  if (!ParsePointer(path_value->get<std::string>(), &path)) {
    *error = "invalid JSON pointer";
    return false;
  }
  const std::string verb = name->get<std::string>();
  // An explicit JSON null still yields a non-null pointer here, so it counts as a value; only an
  // absent member is refused.
  const Json* value = member("value");
  if (verb == "add" || verb == "replace" || verb == "test") {
    if (!value) {
      *error = verb + " operation does not apply: missing value";
      return false;
    }
  }
  bool ok = false;
  if (verb == "add") {
    ok = Add(doc, path, *value);
  } else if (verb == "remove") {
    ok = Remove(doc, path, nullptr);
  } else if (verb == "replace") {
    // Unlike an add, this needs the target itself to exist.
    Json* target = Resolve(doc, path, path.size());
    ok = target != nullptr;
    if (ok) *target = *value;
  } else if (verb == "test") {
    Json* target = Resolve(doc, path, path.size());
    ok = target != nullptr && JsonEqual(*target, *value);
  } else if (verb == "move" || verb == "copy") {
    const Json* from_value = member("from");
    std::vector<std::string> from;
    if (from_value && from_value->is_string() && ParsePointer(from_value->get<std::string>(), &from)) {
      // A move takes the value out before the destination is resolved, so moving /0 to /1 in
      // [a,b,c] gives [b,a,c]. If the Add then fails, the value is already gone from `doc`, which
      // is harmless only because the caller drops its working copy.
      Json moved;
      if (verb == "move") {
        ok = Remove(doc, from, &moved);
      } else if (Json* source = Resolve(doc, from, from.size())) {
        moved = *source;
        ok = true;
      }
      ok = ok && Add(doc, path, std::move(moved));
    }
  } else {
    *error = "unexpected operation " + verb;
    return false;
  }
  if (!ok) *error = verb + " operation does not apply: " + path_value->get<std::string>();
  return ok;
}

}  // namespace

PatchOutcome ApplyJsonPatch(Json& doc, const Json& patch, std::string* error) {
  if (!patch.is_array()) {
    *error = "json: cannot unmarshal " + std::string(patch.type_name()) + " into Go value of type jsonpatch.Patch";
    return PatchOutcome::kBadDocument;
  }
  // Checked for the whole list up front, so a malformed last element yields kBadDocument even when
  // an earlier operation would have failed.
  for (const Json& op : patch) {
    if (!op.is_object()) {
      *error = "json: cannot unmarshal " + std::string(op.type_name()) + " into Go value of type jsonpatch.Operation";
      return PatchOutcome::kBadDocument;
    }
  }
  Json work = doc;
  for (const Json& op : patch)
    if (!ApplyOne(work, op, error)) return PatchOutcome::kFailed;
  doc = std::move(work);
  return PatchOutcome::kApplied;
}

void ApplyMergePatch(Json& target, const Json& patch) {
  if (!patch.is_object()) {
    // Arrays and scalars replace the target whole; they are not merged.
    target = patch;
    return;
  }
  // Starting from an empty object lets nulls nested in the patch be dropped by the erase below
  // instead of being stored.
  if (!target.is_object()) target = Json::object();
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it.value().is_null()) {
      target.erase(it.key());
    } else {
      // Indexing creates a missing member as null, which the recursive call then replaces.
      // {"a":{"b":1,"c":2}} patched with {"a":{"b":null}} becomes {"a":{"c":2}}.
      ApplyMergePatch(target[it.key()], it.value());
    }
  }
}

}  // namespace vantrell::emulator
