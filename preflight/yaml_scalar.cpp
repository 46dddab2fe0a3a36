/*
 * Turns one YAML scalar, given as tag and text, into a JSON token. The tag is weighed first, since
 * some tags make the value a string whatever it says. Otherwise the text is tried as null,
 * boolean, non-finite name, integer and float, in that order, and what fits none of them becomes a
 * string. Integers must come before floats, because the float pattern also matches decimal
 * integers and would push large ones through a double.
 */
#include "preflight/yaml_scalar.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "support/json/strings.h"

namespace vantrell::preflight {

namespace {

constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

bool OneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

bool AllDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                               : c >= '0' && c < static_cast<char>('0' + base);
    if (!ok) return false;
  }
  return true;
}

// The float form of YAML 1.1 plain scalars: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsYamlFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t frac = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac;
    // A point needs a digit on at least one side: "5." and ".5" pass, "." and "-." do not.
    if (digits == 0 && frac == 0) return false;
  } else if (digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// An integer in one of the forms Go's strconv.ParseInt(s, 0, 64) takes (sign, then 0x, 0o, 0b,
// a leading 0 for octal, or decimal), underscores already removed. Empty when it is none, or
// out of the range of 64 bits.
std::optional<std::string> YamlInteger(std::string_view s) {
  bool negative = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short for this branch and lands in the octal one, where "x" is no digit, so
  // it is no integer.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16, digits.remove_prefix(2);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) {
    base = 8, digits.remove_prefix(2);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
    base = 2, digits.remove_prefix(2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    // "010" gives 8. "08" fails the octal digit check, and the caller then reads it as the float
    // 8. A lone "0" stays decimal.
    base = 8, digits.remove_prefix(1);
  }
  if (!AllDigits(digits, base)) return std::nullopt;
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  if (negative) {
    // The range is lopsided: negatives stop at -2^63, while values without a minus sign may use
    // all 64 bits.
    if (magnitude > uint64_t{1} << 63) return std::nullopt;
    return magnitude == 0 ? std::string("0") : "-" + std::to_string(magnitude);
  }
  return std::to_string(magnitude);
}

}  // namespace

bool IsYamlNull(std::string_view s) { return OneOf(s, {"", "~", "null", "Null", "NULL"}); }

bool YamlScalarToJson(std::string_view tag, std::string_view value, std::string& token) {
  // Other tags with the yaml.org prefix do not force a type: the text decides, just as it does for
  // "?".
  if (tag == "!" || (tag != "?" && !tag.starts_with(kYamlTagPrefix)) ||
      (tag.starts_with(kYamlTagPrefix) && OneOf(tag.substr(kYamlTagPrefix.size()), {"str", "binary"}))) {
    support::AppendJsonString(token, value);
    return true;
  }
  if (IsYamlNull(value)) return token = "null", true;
  if (OneOf(value, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}))
    return token = "true", true;
  if (OneOf(value, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}))
    return token = "false", true;
  // Without this test these names would match no number form and come out as strings instead of
  // failing.
  if (OneOf(value,
            {".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF"}))
    return false;
  // front() needs a non-empty value; the null check above has already returned for empty text.
  const char c = value.front();
  if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
    std::string plain(value);
    // Only the copy loses its underscores: "1_000" becomes 1000, while "1_a" reaches the string
    // fallback below unchanged.
    std::erase(plain, '_');
    if (auto integer = YamlInteger(plain)) return token = std::move(*integer), true;
    if (IsYamlFloat(plain)) {
      const double d = std::strtod(plain.c_str(), nullptr);
      // "1e999" matches the float pattern but overflows to infinity, which JSON cannot write.
      if (!std::isfinite(d)) return false;
      token = fmt::format("{}", d);
      return true;
    }
  }
  support::AppendJsonString(token, value);
  return true;
}

}  // namespace vantrell::preflight
