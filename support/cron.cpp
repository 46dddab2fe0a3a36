/*
 * Checks a cron schedule and hands back only success or the first fault, never a parsed schedule.
 * ParseCronSpec sends text that starts with "@" to ParseDescriptor; other text is split into
 * fields, each checked against the Bounds for its position. A field is taken apart from the
 * outside in: ParseField cuts at commas, ParseRange at the slash and hyphen, and ParseValue
 * resolves names before ParseNumber reads digits. Limits are tested in ParseRange, once both ends
 * are known.
 */
#include "support/cron.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "support/duration.h"
#include "support/excerpt.h"
#include "support/text.h"

namespace vantrell::support {
namespace {

// The limits of one field, both inclusive, and the words it accepts in place of numbers.
struct Bounds {
  std::string_view what;
  uint64_t min;
  uint64_t max;
  // Three-letter names for the values min, min+1, ...; empty when the field has none.
  std::array<std::string_view, 12> names;
  // Bounds the name lookup: day of week fills 7 of the 12 slots, and the empty ones after them
  // must not be compared with the text.
  size_t name_count;
};

constexpr Bounds kSeconds{"seconds", 0, 59, {}, 0};
constexpr Bounds kMinutes{"minutes", 0, 59, {}, 0};
constexpr Bounds kHours{"hours", 0, 23, {}, 0};
constexpr Bounds kDayOfMonth{"day of month", 1, 31, {}, 0};
constexpr Bounds kMonth{
    "month", 1, 12, {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"}, 12};
// Sunday is 0 only. "7" fails as above the maximum, and "sat-sun" fails because 6 comes after 0.
constexpr Bounds kDayOfWeek{"day of week", 0, 6, {"sun", "mon", "tue", "wed", "thu", "fri", "sat"}, 7};

// Length in bytes of the white-space character at the start of `s`, or 0. White space is
// what Go's unicode.IsSpace calls so: ASCII \t \n \v \f \r and blank, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
size_t SpaceLength(std::string_view s) {
  // Plain char may be signed, and then a byte such as 0xE2 would never equal the constants below.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    const unsigned char t = b(2);
    // U+2000-U+200A, U+2028, U+2029, U+202F
    if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;
    return 0;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// A non-negative decimal integer that fits a signed 64-bit integer.
Expected<uint64_t> ParseNumber(std::string_view text, std::string_view range) {
  if (text.empty()) return Fail(fmt::format("empty number in {}", Excerpt(range)));
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return Fail(fmt::format("failed to parse number from {}", Excerpt(text)));
    }
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value cannot wrap. With 922337203685477580 read so far, a next
    // digit 7 just reaches the limit and an 8 is refused.
    if (value > (kLimit - digit) / 10) {
      return Fail(fmt::format("number {} out of range", Excerpt(text)));
    }
    value = value * 10 + digit;
  }
  return value;
}

Expected<uint64_t> ParseValue(std::string_view text, const Bounds& bounds, std::string_view range) {
  for (size_t i = 0; i < bounds.name_count; ++i) {
    // Names are stored in value order, so the index gives the value: "mar" is at index 2, and 1 +
    // 2 = 3.
    if (EqualFoldAscii(text, bounds.names[i])) return bounds.min + i;
  }
  return ParseNumber(text, range);
}

Expected<void> ParseRange(std::string_view range, const Bounds& bounds) {
  const size_t slash = range.find('/');
  std::string_view low_high = range.substr(0, slash);
  std::optional<std::string_view> step_text;
  if (slash != std::string_view::npos) {
    step_text = range.substr(slash + 1);
    if (step_text->find('/') != std::string_view::npos) {
      return Fail(fmt::format("too many slashes in {}", Excerpt(range)));
    }
  }
  // A hyphen is always a separator, never a sign: "-5" has an empty low end and fails as an empty
  // number.
  const size_t hyphen = low_high.find('-');
  if (hyphen != std::string_view::npos && low_high.find('-', hyphen + 1) != std::string_view::npos) {
    return Fail(fmt::format("too many hyphens in {}", Excerpt(range)));
  }

  uint64_t start = 0;
  uint64_t end = 0;
  // The wildcard must be the whole part before the slash; "*-5" goes on to ParseValue and fails
  // there as no number.
  if (low_high == "*" || low_high == "?") {
    start = bounds.min;
    end = bounds.max;
  } else {
    auto low = ParseValue(low_high.substr(0, hyphen), bounds, range);
    if (!low) return Fail(std::move(low.error()));
    start = end = *low;
    if (hyphen != std::string_view::npos) {
      auto high = ParseValue(low_high.substr(hyphen + 1), bounds, range);
      if (!high) return Fail(std::move(high.error()));
      end = *high;
    }
  }
  if (step_text) {
    auto step = ParseNumber(*step_text, range);
    if (!step) return Fail(std::move(step.error()));
    if (*step == 0) return Fail(fmt::format("step of range {} must be positive", Excerpt(range)));
    // A single value with a step runs to the field's maximum.
    if (hyphen == std::string_view::npos) end = bounds.max;
  }
  if (start < bounds.min) {
    return Fail(fmt::format("beginning of range {} below the {} minimum ({})", Excerpt(range), bounds.what,
                            bounds.min));
  }
  if (end > bounds.max) {
    return Fail(fmt::format("end of range {} above the {} maximum ({})", Excerpt(range), bounds.what, bounds.max));
  }
  // Also catches a start above the maximum when a step has moved the end: "70/5" in minutes
  // becomes 70 to 59, which passes both limit checks above.
  if (start > end) {
    return Fail(fmt::format("beginning of range {} after its end", Excerpt(range)));
  }
  return {};
}

Expected<void> ParseField(std::string_view field, const Bounds& bounds) {
  size_t begin = 0;
  while (true) {
    const size_t comma = field.find(',', begin);
    const std::string_view range = field.substr(begin, comma == std::string_view::npos ? std::string_view::npos
                                                                                       : comma - begin);
    // Empty items are not skipped: "1,,2" and "1," each yield an empty range, which ParseRange
    // refuses.
    if (auto ok = ParseRange(range, bounds); !ok) return ok;
    if (comma == std::string_view::npos) return {};
    begin = comma + 1;
  }
}

Expected<void> ParseDescriptor(std::string_view spec) {
  static constexpr std::array<std::string_view, 7> kDescriptors = {"@yearly", "@annually", "@monthly", "@weekly",
                                                                   "@daily",  "@midnight", "@hourly"};
  for (std::string_view d : kDescriptors) {
    // The match is exact, letter case included, so "@Daily" is not recognized.
    if (spec == d) return {};
  }
  constexpr std::string_view kEvery = "@every ";
  if (spec.starts_with(kEvery)) {
    // The prefix includes its one blank. A second blank would stay in the duration text and make
    // it invalid.
    auto ok = CheckDurationSyntax(spec.substr(kEvery.size()));
    if (!ok) return Fail(fmt::format("failed to parse duration {}: {}", Excerpt(spec), ok.error().text()));
    return {};
  }
  return Fail(fmt::format("unrecognized descriptor {}", Excerpt(spec)));
}

}  // namespace

Expected<void> ParseCronSpec(std::string_view spec) {
  if (spec.empty()) return Fail("empty spec string");
  // Only the very first byte is looked at: " @daily" with a leading blank is split into fields
  // instead and fails with a count of 1.
  if (spec.front() == '@') return ParseDescriptor(spec);

  // Only the first six fields are kept; the rest are merely counted.
  std::array<std::string_view, 6> fields;
  size_t count = 0;
  size_t i = 0;
  while (i < spec.size()) {
    if (size_t n = SpaceLength(spec.substr(i)); n > 0) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < spec.size() && SpaceLength(spec.substr(i)) == 0) ++i;
    // Fields past the sixth are not stored, but counting goes on so that the error can give the
    // real number.
    if (count < fields.size()) fields[count] = spec.substr(start, i - start);
    ++count;
  }
  if (count < 5 || count > 6) {
    return Fail(fmt::format("expected 5 or 6 fields, found {}: {}", count, Excerpt(spec)));
  }
  // The field left out is day of week, not seconds: "0 30 9 * *" means second 0, minute 30, hour
  // 9.
  if (count == 5) fields[5] = "*";

  // The order must match the positions in the text, since fields[f] is checked against bounds[f].
  const std::array<const Bounds*, 6> bounds = {&kSeconds, &kMinutes, &kHours, &kDayOfMonth, &kMonth, &kDayOfWeek};
  for (size_t f = 0; f < fields.size(); ++f) {
    if (auto ok = ParseField(fields[f], *bounds[f]); !ok) return ok;
  }
  return {};
}

}  // namespace vantrell::support
