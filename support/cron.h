// Syntax and range check of cron schedules, seconds first.
#pragma once

#include <string_view>

#include "support/error.h"

namespace vantrell::support {

// Succeeds when `spec` is a schedule of this language:
// - a descriptor: "@yearly", "@annually", "@monthly", "@weekly", "@daily", "@midnight",
//   "@hourly", or "@every " (one blank) and a duration as CheckDurationSyntax accepts it;
// - otherwise 5 or 6 fields split at runs of white space (Unicode white space, as Go's
//   strings.Fields sees it): seconds 0-59, minutes 0-59, hours 0-23, day of month 1-31,
//   month 1-12, day of week 0-6 (the last one is "*" when only 5 are given). A field is a
//   comma-separated list of ranges; a range is "*" or "?", a value, or "low-high", each
//   optionally followed by "/step" with a non-zero decimal step ("5/15" runs from 5 to the
//   field's maximum). A value is decimal digits or, in the month and day-of-week fields, a
//   three-letter English name in any letter case ("jan".."dec", "sun".."sat").
// Any input is safe: numbers of any length, any number of fields; the work is linear in the
// length of `spec`. On failure the error describes the first fault met.
Expected<void> ParseCronSpec(std::string_view spec);

}  // namespace vantrell::support
