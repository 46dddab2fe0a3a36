// Syntax check of a Go-style duration text such as "1h30m", "-1.5s" or "0".
#pragma once

#include <string_view>

#include "support/error.h"

namespace vantrell::support {

// Succeeds when `text` is an optional "+" or "-" followed either by "0" alone or by one or
// more numbers, each of decimal digits with an optional fraction ("1.5", ".5" and "5." count,
// "." alone does not) and a unit: "ns", "us", "µs" (U+00B5), "μs" (U+03BC), "ms", "s", "m" or
// "h". The check is purely syntactic: every size is accepted, nothing is converted, nothing
// can overflow. On failure the error says what is wrong.
Expected<void> CheckDurationSyntax(std::string_view text);

}  // namespace vantrell::support
