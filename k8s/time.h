// Kubernetes' object time (meta/v1 Time): a point in time with nanosecond precision, read from
// RFC 3339 text and written in UTC with whole seconds.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"

namespace vantrell::k8s {

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z, as in Go; a record's unset time.
  constexpr Time() = default;

  // The time `sec` seconds and `nsec` nanoseconds after 1970-01-01T00:00:00Z; `nsec` may lie
  // outside [0, 1e9) and is carried into the seconds. Saturates at the ends of the range.
  static Time FromUnix(int64_t sec, int64_t nsec = 0);

  // The current time of the system clock.
  static Time Now();

  // Reads RFC 3339 text as Go's parser does with its RFC 3339 layout
  // "2006-01-02T15:04:05Z07:00": four-digit year, two-digit month, day, minute and second, a
  // one- or two-digit hour, an optional fraction after the seconds ('.' or ',' and any number
  // of digits, nanoseconds kept), then "Z" or a "+hh:mm"/"-hh:mm" offset; nothing after it.
  // Calendar dates only (no February 30th), hours 0-23, seconds 0-59; unlike Go, the instant
  // must also fall within the years 0000 to 9999 in UTC, so that its written form can be read
  // again ("0000-01-01T00:30:00+01:00" is refused). The error text is Go's:
  //   parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": cannot parse "yesterday" as "2006"
  //   parsing time "2021-02-30T00:00:00Z": day out of range
  static Expected<Time> Parse(std::string_view text);

  // Parse for texts fixed in code: a bad one ends the process with the parse error.
  static Time MustParse(std::string_view text);

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }

  // Whole seconds since 1970-01-01T00:00:00Z (negative before it), rounded down.
  int64_t Unix() const { return sec_ + kZeroToUnix; }
  // The nanoseconds within the second, 0 to 999999999.
  int32_t Nanosecond() const { return nsec_; }

  // The written form: RFC 3339 in UTC with whole seconds and "Z" ("2020-01-01T00:00:00Z"),
  // the fraction dropped; the empty text for the zero time (which JSON writes as null).
  std::string Format() const;
  // Appends Format() to `out` (the encoder's way, without a string of its own).
  void AppendFormat(std::string& out) const;

  bool Before(const Time& o) const { return *this < o; }
  bool After(const Time& o) const { return *this > o; }
  bool Equal(const Time& o) const { return *this == o; }
  friend constexpr auto operator<=>(const Time&, const Time&) = default;

 private:
  // Seconds from 0001-01-01T00:00:00Z to 1970-01-01T00:00:00Z.
  static constexpr int64_t kZeroToUnix = -62135596800;

  int64_t sec_ = 0;   // seconds since 0001-01-01T00:00:00Z, so that the zero value is the zero time
  int32_t nsec_ = 0;  // 0 to 999999999
};

}  // namespace vantrell::k8s
