#include "k8s/time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vantrell::k8s {

namespace {

constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
constexpr int64_t kSecondsPerDay = 86400;
// Days from 0001-01-01 to 1970-01-01 (proleptic Gregorian calendar).
constexpr int64_t kDaysZeroToUnix = 719162;
// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z in seconds since 0001-01-01T00:00:00Z.
constexpr int64_t kYear0 = -366 * kSecondsPerDay;
constexpr int64_t kYear10000 = 315537897600;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, day 1-31), by counting in
// 400-year eras that start on March 1st, so that a leap day ends its year.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;                                   // 0 to 399
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // 0 to 365
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // 0 to 146096
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Go's quoting in time errors: printable ASCII as it is ('"' and '\' escaped), every other
// byte as \xNN. Cut after 64 bytes so that an error stays short.
std::string Quote(std::string_view s) {
  constexpr size_t kMax = 64;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size() && i < kMax; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  if (s.size() > kMax) out += "...";
  out += '"';
  return out;
}

// The text being read and what is left of it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), rest_(text) {}

  // "cannot parse <rest> as <element>": the rest does not start with the layout's element.
  std::unexpected<Error> Bad(std::string_view element) const {
    return Fail("parsing time " + Quote(text_) + " as " + Quote(kLayout) + ": cannot parse " + Quote(rest_) + " as " +
                Quote(element));
  }
  std::unexpected<Error> OutOfRange(std::string_view what) const {
    return Fail("parsing time " + Quote(text_) + ": " + std::string(what) + " out of range");
  }
  std::unexpected<Error> ExtraText() const {
    return Fail("parsing time " + Quote(text_) + ": extra text: " + Quote(rest_));
  }

  // A number of exactly two digits, or of one or two digits when `fixed` is false.
  bool Number(bool fixed, int& out) {
    if (!IsDigit(rest_, 0)) return false;
    if (!IsDigit(rest_, 1)) {
      if (fixed) return false;
      out = rest_[0] - '0';
      rest_.remove_prefix(1);
      return true;
    }
    out = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    return true;
  }

  bool Literal(char c) {
    if (rest_.empty() || rest_[0] != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  std::string_view& rest() { return rest_; }

 private:
  std::string_view text_;
  std::string_view rest_;
};

}  // namespace

Time Time::FromUnix(int64_t sec, int64_t nsec) {
  int64_t carry = nsec / 1000000000;
  nsec %= 1000000000;
  if (nsec < 0) {
    nsec += 1000000000;
    --carry;
  }
  Time t;
  t.nsec_ = static_cast<int32_t>(nsec);
  int64_t unix_sec = 0;
  const bool over = __builtin_add_overflow(sec, carry, &unix_sec) ||
                    __builtin_sub_overflow(unix_sec, kZeroToUnix, &t.sec_);
  if (over) {
    const bool late = sec > 0;
    t.sec_ = late ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    t.nsec_ = late ? 999999999 : 0;
  }
  return t;
}

Time Time::MustParse(std::string_view text) {
  auto parsed = Parse(text);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().text().c_str());
    std::abort();
  }
  return *parsed;
}

Time Time::Now() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return FromUnix(0, ns.count());
}

Expected<Time> Time::Parse(std::string_view text) {
  Reader r(text);
  std::string_view& rest = r.rest();

  // Year: four digits.
  if (rest.size() < 4 || !IsDigit(rest, 0) || !IsDigit(rest, 1) || !IsDigit(rest, 2) || !IsDigit(rest, 3))
    return r.Bad("2006");
  const int64_t year = (rest[0] - '0') * 1000 + (rest[1] - '0') * 100 + (rest[2] - '0') * 10 + (rest[3] - '0');
  rest.remove_prefix(4);

  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!r.Literal('-')) return r.Bad("-");
  if (!r.Number(true, month)) return r.Bad("01");
  if (month < 1 || month > 12) return r.OutOfRange("month");
  if (!r.Literal('-')) return r.Bad("-");
  if (!r.Number(true, day)) return r.Bad("02");
  if (!r.Literal('T')) return r.Bad("T");
  if (!r.Number(false, hour)) return r.Bad("15");
  if (hour > 23) return r.OutOfRange("hour");
  if (!r.Literal(':')) return r.Bad(":");
  if (!r.Number(true, minute)) return r.Bad("04");
  if (minute > 59) return r.OutOfRange("minute");
  if (!r.Literal(':')) return r.Bad(":");
  if (!r.Number(true, second)) return r.Bad("05");
  if (second > 59) return r.OutOfRange("second");

  // A fraction the layout does not name is still read when a digit follows the separator;
  // digits past the ninth are dropped.
  int32_t nsec = 0;
  if (rest.size() >= 2 && (rest[0] == '.' || rest[0] == ',') && IsDigit(rest, 1)) {
    size_t n = 1;
    int digits = 0;
    for (; IsDigit(rest, n); ++n) {
      if (digits < 9) {
        nsec = nsec * 10 + (rest[n] - '0');
        ++digits;
      }
    }
    for (; digits < 9; ++digits) nsec *= 10;
    rest.remove_prefix(n);
  }

  int64_t offset = 0;  // seconds east of UTC
  if (!r.Literal('Z')) {
    if (rest.size() < 6 || rest[3] != ':' || (rest[0] != '+' && rest[0] != '-')) return r.Bad("Z07:00");
    Reader hh(rest.substr(1, 2)), mm(rest.substr(4, 2));
    int oh = 0, om = 0;
    if (!hh.Number(true, oh) || !mm.Number(true, om)) return r.Bad("Z07:00");
    if (oh > 24) return r.OutOfRange("time zone offset hour");
    if (om > 60) return r.OutOfRange("time zone offset minute");
    offset = (oh * 3600 + om * 60) * (rest[0] == '-' ? -1 : 1);
    rest.remove_prefix(6);
  }
  if (!rest.empty()) return r.ExtraText();
  if (day < 1 || day > DaysIn(month, year)) return r.OutOfRange("day");

  const int64_t days = DaysFromCivil(year, month, day) + kDaysZeroToUnix;
  Time t;
  t.sec_ = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  t.nsec_ = nsec;
  // An offset can move the instant out of the four-digit years, where the written form could
  // not be read again.
  if (t.sec_ < kYear0 || t.sec_ >= kYear10000) return r.OutOfRange("year in UTC");
  return t;
}

std::string Time::Format() const {
  std::string out;
  AppendFormat(out);
  return out;
}

void Time::AppendFormat(std::string& out) const {
  if (IsZero()) return;
  // Floor division keeps times before year 1 on the right day.
  int64_t days = sec_ / kSecondsPerDay;
  int64_t secs = sec_ % kSecondsPerDay;
  if (secs < 0) {
    secs += kSecondsPerDay;
    --days;
  }
  const Civil c = CivilFromDays(days - kDaysZeroToUnix);
  // Go writes the year with at least four digits, a negative one with its sign before them.
  const uint64_t year = c.year < 0 ? 0 - static_cast<uint64_t>(c.year) : static_cast<uint64_t>(c.year);
  if (c.year < 0) out += '-';
  const std::string digits = std::to_string(year);
  if (digits.size() < 4) out.append(4 - digits.size(), '0');
  out += digits;
  auto two = [&](char sep, int64_t v) {
    out += sep;
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
  };
  two('-', c.month);
  two('-', c.day);
  two('T', secs / 3600);
  two(':', secs / 60 % 60);
  two(':', secs % 60);
  out += 'Z';
}

}  // namespace vantrell::k8s
