// Classes of API server answers: not found, already exists, conflict, invalid. Every other
// failure is a plain error. The class comes from the Status reason of the answer, or, when the
// answer was no Status, from its HTTP code (404 not found; 409 already exists for a POST, else
// conflict; 422 invalid).
#pragma once

#include "k8s/meta.h"
#include "support/error.h"

namespace vantrell::k8s {

bool IsNotFound(const Error& e);
bool IsAlreadyExists(const Error& e);
bool IsConflict(const Error& e);
// 422: the request or the object it would make is invalid; a failed JSON patch test too.
bool IsInvalid(const Error& e);

// A 404 answer that names no object (no Status, or a Status whose details carry no name):
// the group version or resource is not served at all.
bool IsNotServed(const Error& e);

}  // namespace vantrell::k8s
