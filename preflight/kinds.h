// The checks of the nine kinds (private to the preflight library).
#pragma once

#include <string_view>

#include "preflight/check.h"

namespace vantrell::preflight {

struct KindContext {
  ObjectResult& result;  // its key's namespace filled in with the default when the object names none
  const CheckSettings& settings;
  bool collect;  // fill in result.note
};

using KindCheck = void (*)(std::string_view json, KindContext& ctx);

// The check of `kind` (one of the nine kinds of the resource group), or null.
KindCheck FindKindCheck(std::string_view kind);

// Adds the decode error `text` ("decoding JSON: <path>: <what>") as a finding of `result`,
// with the path as its field when the text names one.
void AddDecodeFinding(ObjectResult& result, const std::string& text);

}  // namespace vantrell::preflight
