// RFC 6902 JSON patch and RFC 7386 merge patch, as the API server applies them to the stored
// object before it validates the result.
#pragma once

#include <string>

#include "tests/emulator/emulator.h"

namespace vantrell::emulator {

enum class PatchOutcome {
  kApplied,
  kBadDocument,  // the patch is not an array of operation objects: 400
  kFailed,       // an operation could not be applied (missing parent, failed test...): 422
};

// Applies every operation of `patch` to `doc` in order; on any failure `doc` is unchanged
// (the patch is atomic) and `error` says why.
PatchOutcome ApplyJsonPatch(Json& doc, const Json& patch, std::string* error);

// RFC 7386: members of `patch` replace those of `target`, null members remove them.
void ApplyMergePatch(Json& target, const Json& patch);

}  // namespace vantrell::emulator
