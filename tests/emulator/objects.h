// What the server does to an object beyond storing it: member order as the real server writes
// it, RBAC defaulting and validation, and label and field selectors.
#pragma once

#include <string>
#include <vector>

#include "tests/emulator/emulator.h"
#include "tests/emulator/resources.h"
#include "tests/emulator/wire.h"

namespace vantrell::emulator {

// metadata.<key> as a string, "" when absent.
std::string MetaString(const Json& object, const char* key);

// The object with its members in the order the real server writes them: custom resources are
// unstructured (every key sorted, as Go writes maps), built-in types in Go field order with
// unknown members dropped.
Json Canonical(const ResourceType& type, const Json& object);

// Server defaulting of a role binding or cluster role binding (empty apiGroups).
void ApplyRbacDefaults(Json& object);
// Server validation of a binding; `old` is the stored object on update, else null.
std::vector<FieldError> ValidateRbac(const ResourceType& type, const Json& object, const Json* old);

// A parsed label or field selector: every requirement must hold.
struct Requirement {
  enum class Op { kEquals, kNotEquals, kIn, kNotIn, kExists, kNotExists };
  std::string key;
  Op op = Op::kEquals;
  std::vector<std::string> values;
};
struct Selector {
  std::vector<Requirement> labels;
  std::vector<Requirement> fields;  // keys metadata.name / metadata.namespace
};
// Parses `labelSelector` and `fieldSelector` query values; false with a message on error.
bool ParseSelector(const std::string& labels, const std::string& fields, Selector* out, std::string* error);
bool Matches(const Selector& selector, const Json& object);

}  // namespace vantrell::emulator
