/*
 * Classifies an error by the server answer attached to it; an error without one matches no class.
 */
#include "k8s/errors.h"

namespace vantrell::k8s {

namespace {

bool HasReason(const Error& e, std::string_view reason) { return e.answer && e.answer->reason == reason; }

}  // namespace

bool IsNotFound(const Error& e) { return HasReason(e, StatusReasonNotFound); }
bool IsAlreadyExists(const Error& e) { return HasReason(e, StatusReasonAlreadyExists); }
bool IsConflict(const Error& e) { return HasReason(e, StatusReasonConflict); }
bool IsInvalid(const Error& e) { return HasReason(e, StatusReasonInvalid); }

bool IsNotServed(const Error& e) {
  // Tests the code, not the reason, so IsNotFound can hold too; a Status 404 naming "web" gives
  // false.
  return e.answer && e.answer->code == 404 &&
         (!e.answer->from_status || !e.answer->details || e.answer->details->name.empty());
}

}  // namespace vantrell::k8s
