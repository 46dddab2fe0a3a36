#include "k8s/errors.h"

namespace vantrell::k8s {

bool IsNotFound(const Error& e) { return e.reason == "NotFound"; }
bool IsAlreadyExists(const Error& e) { return e.reason == "AlreadyExists"; }
bool IsConflict(const Error& e) { return e.reason == "Conflict"; }

bool IsNotServed(const Error& e) { return e.code == 404 && (!e.from_status || e.details_name.empty()); }

}  // namespace vantrell::k8s
