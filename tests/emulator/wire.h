// Wire forms the emulator writes: Go-compatible JSON framing and the Status bodies of the
// Kubernetes API server's errors.
#pragma once

#include <string>

#include "tests/emulator/emulator.h"
#include "tests/emulator/resources.h"

namespace vantrell::emulator {

// Compact JSON with "<", ">", "&", U+2028 and U+2029 escaped as Go writes them, then one LF.
std::string EncodeJson(const Json& value);

// An error answer: the HTTP code and the Status body.
struct ApiError {
  int code = 500;
  Json status;
};

// {"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",...}; `details` is
// left out when it is null.
ApiError Failure(int code, const std::string& reason, const std::string& message, const Json& details = nullptr);
// {"name":..,"group":..,"kind":..} with empty members left out.
Json StatusDetails(const std::string& name, const std::string& group, const std::string& kind);

ApiError NotFound(const ResourceType& type, const std::string& name);
ApiError AlreadyExists(const ResourceType& type, const std::string& name);
ApiError Conflict(const ResourceType& type, const std::string& name, const std::string& why);
ApiError BadRequest(const std::string& message);
ApiError MethodNotAllowed(const std::string& verb, const ResourceType& type);
ApiError UnsupportedMediaType(const std::string& accepted);
// One field error of a 422 Invalid answer.
struct FieldError {
  std::string type;    // cause reason: FieldValueRequired, FieldValueNotSupported, ...
  std::string field;   // e.g. "subjects[1].name"
  std::string detail;  // the message after the field, e.g. "Required value"
};
ApiError Invalid(const ResourceType& type, const std::string& name, const std::vector<FieldError>& errors);
// The answer for a path under a served group that no route serves (unserved version).
ApiError GenericNotFound();
ApiError Unauthorized();

// {"kind":"Status","apiVersion":"v1","metadata":{},"status":"Success","details":{...}}.
Json SuccessStatus(const ResourceType& type, const std::string& name, const std::string& uid);

// metav1.Time form of the current time, e.g. "2024-01-02T15:04:05Z".
std::string NowRfc3339();
// A random RFC 4122 version 4 UUID.
std::string NewUid();
// Five random characters of [bcdfghjklmnpqrstvwxz2456789], as for generateName.
std::string RandomSuffix();

}  // namespace vantrell::emulator
