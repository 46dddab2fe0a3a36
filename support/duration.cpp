/*
 * Checks a duration text by cutting one number and its unit off the front at a time until nothing
 * is left. No value is computed, so the count and size of the numbers do not matter. Errors quote
 * the whole original text, not the rest still to be read.
 */
#include "support/duration.h"

#include <array>

#include <fmt/format.h>

#include "support/excerpt.h"

namespace vantrell::support {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "µs" is written with the micro sign (U+00B5) and with the Greek letter mu (U+03BC).
constexpr std::array<std::string_view, 8> kUnits = {
    "ns", "us", "\xC2\xB5s", "\xCE\xBCs", "ms", "s", "m", "h",
};

bool IsUnit(std::string_view unit) {
  for (std::string_view u : kUnits) {
    if (u == unit) return true;
  }
  return false;
}

}  // namespace

Expected<void> CheckDurationSyntax(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  // Zero needs no unit only when it stands alone after the sign: "-0" passes, "00" fails for lack
  // of a unit.
  if (s == "0") return {};
  // Catches empty text and a lone sign, which would otherwise skip the loop and succeed.
  if (s.empty()) return Fail(fmt::format("invalid duration {}", Excerpt(text)));
  while (!s.empty()) {
    if (!(s.front() == '.' || IsDigit(s.front()))) {
      return Fail(fmt::format("invalid duration {}", Excerpt(text)));
    }
    size_t i = 0;
    while (i < s.size() && IsDigit(s[i])) ++i;
    const bool integer_digits = i > 0;
    bool fraction_digits = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      const size_t fraction_start = i;
      while (i < s.size() && IsDigit(s[i])) ++i;
      fraction_digits = i > fraction_start;
    }
    if (!integer_digits && !fraction_digits) {
      return Fail(fmt::format("invalid duration {}", Excerpt(text)));
    }
    // The unit runs up to the next digit or ".", as in Go's own parser.
    const size_t unit_start = i;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
    const std::string_view unit = s.substr(unit_start, i - unit_start);
    if (unit.empty()) return Fail(fmt::format("missing unit in duration {}", Excerpt(text)));
    if (!IsUnit(unit)) {
      return Fail(fmt::format("unknown unit {} in duration {}", Excerpt(unit), Excerpt(text)));
    }
    // In "1h30m" the first pass removes "1h" and leaves "30m". Each pass removes at least a digit
    // and a unit, so the loop ends.
    s.remove_prefix(i);
  }
  return {};
}

}  // namespace vantrell::support
