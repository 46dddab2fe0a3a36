#include "k8s/quantity.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vantrell::k8s {

namespace {

constexpr std::string_view kFormatWrong =
    "quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
constexpr std::string_view kBadSuffix = "unable to parse quantity's suffix";
constexpr std::string_view kBadNumber = "unable to parse numeric part of quantity";

// 2^63-1: the cap of binary and exponent amounts.
constexpr std::string_view kMaxDigits = "9223372036854775807";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSuffixLetter(char c) { return std::string_view("eEinumkKMGTP").find(c) != std::string_view::npos; }

struct Suffix {
  QuantityFormat format;
  int32_t exponent;  // of 10, or of 2 for BinarySI
};

struct NamedSuffix {
  std::string_view name;
  Suffix suffix;
};

constexpr NamedSuffix kSuffixes[] = {
    {"", {QuantityFormat::DecimalSI, 0}},   {"n", {QuantityFormat::DecimalSI, -9}},
    {"u", {QuantityFormat::DecimalSI, -6}}, {"m", {QuantityFormat::DecimalSI, -3}},
    {"k", {QuantityFormat::DecimalSI, 3}},  {"M", {QuantityFormat::DecimalSI, 6}},
    {"G", {QuantityFormat::DecimalSI, 9}},  {"T", {QuantityFormat::DecimalSI, 12}},
    {"P", {QuantityFormat::DecimalSI, 15}}, {"E", {QuantityFormat::DecimalSI, 18}},
    {"Ki", {QuantityFormat::BinarySI, 10}}, {"Mi", {QuantityFormat::BinarySI, 20}},
    {"Gi", {QuantityFormat::BinarySI, 30}}, {"Ti", {QuantityFormat::BinarySI, 40}},
    {"Pi", {QuantityFormat::BinarySI, 50}}, {"Ei", {QuantityFormat::BinarySI, 60}},
};

// Decimal SI suffixes by exponent / 3 + 3 (exponents -9 to 18).
constexpr std::string_view kDecimalByExponent[] = {"n", "u", "m", "", "k", "M", "G", "T", "P", "E"};
constexpr std::string_view kBinaryByPower[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};

// A decimal integer with an optional sign, in 64 bits (Go's strconv.ParseInt in base 10).
bool ParseInt64(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    const auto d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool Interpret(std::string_view s, Suffix& out) {
  for (const auto& n : kSuffixes) {
    if (n.name == s) {
      out = n.suffix;
      return true;
    }
  }
  if (s.size() > 1 && (s[0] == 'e' || s[0] == 'E')) {
    int64_t e = 0;
    if (!ParseInt64(s.substr(1), e)) return false;
    // Kubernetes keeps the exponent in 32 bits and drops the higher ones.
    out = {QuantityFormat::DecimalExponent, static_cast<int32_t>(static_cast<uint32_t>(e))};
    return true;
  }
  return false;
}

// Whether Kubernetes computes a binary amount of `digits` integer digits and no fraction
// exactly in 64 bits; otherwise it takes the arbitrary-precision path, which caps.
bool BinaryFitsFast(size_t digits, int32_t power) {
  switch (power) {
    case 10: return digits <= 11;
    case 20: return digits <= 8;
    case 30: return digits <= 5;
    case 40: return digits <= 2;
    default: return false;
  }
}

// digits *= m, for decimal digit text.
void MultiplySmall(std::string& digits, uint32_t m) {
  uint64_t carry = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    const uint64_t v = static_cast<uint64_t>(digits[i] - '0') * m + carry;
    digits[i] = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  while (carry > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

// digits += 1, for decimal digit text.
void AddOne(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// Compares a * 10^ea with b * 10^eb, both normalized (no leading or trailing zeros; empty is 0).
int CompareMagnitude(std::string_view a, int64_t ea, std::string_view b, int64_t eb) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  // The power of ten of the leading digit decides first.
  const int64_t la = static_cast<int64_t>(a.size()) + ea;
  const int64_t lb = static_cast<int64_t>(b.size()) + eb;
  if (la != lb) return la < lb ? -1 : 1;
  const size_t n = std::min(a.size(), b.size());
  if (int c = a.substr(0, n).compare(b.substr(0, n)); c != 0) return c < 0 ? -1 : 1;
  // Equal so far: the one with more (non-zero) digits left is larger.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// An exact amount: (negative ? -1 : 1) * digits * 10^exponent; digits has no leading or
// trailing zeros and is empty for zero.
struct Amount {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;

  bool IsZero() const { return digits.empty(); }

  void Normalize() {
    const size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) {
      digits.clear();
      exponent = 0;
      negative = false;
      return;
    }
    digits.erase(0, lead);
    const size_t last = digits.find_last_not_of('0');
    exponent += static_cast<int64_t>(digits.size() - 1 - last);
    digits.resize(last + 1);
  }
};

// What reading a text gives: its amount and format, and whether Kubernetes keeps the text as
// it came; `error` is set instead when the text is no quantity.
struct Reading {
  Amount amount;
  QuantityFormat format = QuantityFormat::DecimalSI;
  bool kept = false;
  std::string_view error;
};

// With `exact`, the amount is the text's own, neither rounded nor capped: for texts this type
// wrote, which hold exact amounts Kubernetes would still cap when reading them.
Reading Read(std::string_view text, bool exact = false) {
  Reading r;
  if (text.empty()) {
    r.error = kFormatWrong;
    return r;
  }
  if (text == "0") {
    r.kept = true;
    return r;
  }

  const size_t n = text.size();
  size_t i = 0;
  if (text[0] == '-' || text[0] == '+') {
    r.amount.negative = text[0] == '-';
    ++i;
  }
  const size_t int_begin = i;
  while (i < n && IsDigit(text[i])) ++i;
  std::string_view whole = text.substr(int_begin, i - int_begin);
  std::string_view fraction;
  if (i < n && text[i] == '.') {
    const size_t frac_begin = ++i;
    while (i < n && IsDigit(text[i])) ++i;
    fraction = text.substr(frac_begin, i - frac_begin);
  }
  const bool any_digit = !whole.empty() || !fraction.empty();
  const size_t suffix_begin = i;
  while (i < n && IsSuffixLetter(text[i])) ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < n && IsDigit(text[i])) ++i;
  if (i != n) {
    r.error = kFormatWrong;
    return r;
  }

  Suffix suffix{};
  if (!Interpret(text.substr(suffix_begin), suffix)) {
    r.error = kBadSuffix;
    return r;
  }
  r.format = suffix.format;

  // The mantissa's digits as Kubernetes sees them: integer part without leading zeros ("0"
  // when none is left), then the fraction.
  const size_t lead = whole.find_first_not_of('0');
  std::string_view integer = lead == std::string_view::npos ? std::string_view("0") : whole.substr(lead);
  std::string& digits = r.amount.digits;
  digits.reserve(integer.size() + fraction.size());
  digits.append(integer).append(fraction);

  // Kubernetes takes one of two paths: amounts it can hold in 64 bits are kept exactly (and
  // their text kept when it is already canonical); the others go through arbitrary
  // precision, where they are rounded to 1n and, for binary and exponent amounts, capped.
  bool fast;
  if (suffix.format == QuantityFormat::BinarySI) {
    fast = fraction.empty() && BinaryFitsFast(integer.size(), suffix.exponent);
    // A binary text is kept when its number is not a multiple of 8 (the last three digits decide).
    if (fast) {
      const std::string_view last3 = std::string_view(digits).substr(digits.size() > 3 ? digits.size() - 3 : 0);
      unsigned v = 0;
      for (char c : last3) v = v * 10 + static_cast<unsigned>(c - '0');
      r.kept = v % 8 != 0;
    }
  } else {
    const int64_t scale = int64_t(suffix.exponent) - static_cast<int64_t>(fraction.size());
    fast = integer.size() + fraction.size() <= 18 && scale >= -9;
    r.kept = fast && scale % 3 == 0 && !digits.ends_with("000") && digits[0] != '0';
  }
  if (!fast && !any_digit) {
    r.error = kBadNumber;
    return r;
  }

  Amount& a = r.amount;
  a.exponent = -static_cast<int64_t>(fraction.size());
  if (suffix.format == QuantityFormat::BinarySI) {
    for (int32_t p = 0; p < suffix.exponent; p += 10) MultiplySmall(a.digits, 1024);
  } else {
    a.exponent += suffix.exponent;
  }
  a.Normalize();
  if (fast && !exact && !r.kept && r.format == QuantityFormat::DecimalExponent &&
      CompareMagnitude(a.digits, a.exponent, kMaxDigits, 0) > 0 &&
      a.digits.size() + static_cast<size_t>(((a.exponent % 3) + 3) % 3) > 18) {
    // Kubernetes would write this amount with more digits than it reads back exactly, and so
    // read its own text as the cap: take the cap now, so that the written form stays one.
    a.digits = kMaxDigits;
    a.exponent = 0;
    return r;
  }
  if (fast || exact || a.IsZero()) return r;

  // Round the magnitude up to a whole number of nano units.
  if (a.exponent < -9) {
    const int64_t drop = -9 - a.exponent;
    if (drop >= static_cast<int64_t>(a.digits.size())) {
      a.digits = "1";
    } else {
      a.digits.resize(a.digits.size() - static_cast<size_t>(drop));
      AddOne(a.digits);
    }
    a.exponent = -9;
    a.Normalize();
  }
  if (r.format != QuantityFormat::DecimalSI && CompareMagnitude(a.digits, a.exponent, kMaxDigits, 0) > 0) {
    a.digits = kMaxDigits;
    a.exponent = 0;
  }
  return r;
}

// The text Kubernetes writes for an amount in a format.
std::string Canonical(const Amount& a, QuantityFormat format) {
  if (a.IsZero()) return "0";
  std::string out = a.negative ? "-" : "";

  if (format == QuantityFormat::BinarySI && a.exponent >= 0 && CompareMagnitude(a.digits, a.exponent, "1024", 0) >= 0 &&
      CompareMagnitude(a.digits, a.exponent, kMaxDigits, 0) <= 0) {
    uint64_t v = 0;
    for (char c : a.digits) v = v * 10 + static_cast<uint64_t>(c - '0');
    for (int64_t i = 0; i < a.exponent; ++i) v *= 10;
    size_t power = 0;
    while (power + 1 < std::size(kBinaryByPower) && v % 1024 == 0) {
      v /= 1024;
      ++power;
    }
    // Without a binary suffix the text would read back as decimal SI, which may be written
    // otherwise ("2000" as "2k"): such an amount is written in decimal SI from the start.
    if (power > 0) {
      out += std::to_string(v);
      out += kBinaryByPower[power];
      return out;
    }
  }

  // Decimal: lower the exponent to a multiple of 3, padding the digits with zeros.
  int64_t e = a.exponent;
  const int64_t pad = ((e % 3) + 3) % 3;
  out += a.digits;
  out.append(static_cast<size_t>(pad), '0');
  e -= pad;
  if (format == QuantityFormat::DecimalExponent || e < -9) {
    // (Amounts are whole nano units, so only the exponent format reaches below -9.)
    if (e != 0) {
      out += 'e';
      out += std::to_string(e);
    }
    return out;
  }
  if (e > 18) {
    // Past the largest suffix: E with more digits.
    out.append(static_cast<size_t>(e - 18), '0');
    e = 18;
  }
  out += kDecimalByExponent[e / 3 + 3];
  return out;
}

// The amount rounded up away from zero to a whole number of 10^scale units, saturated.
int64_t Scaled(const Amount& a, int32_t scale) {
  if (a.IsZero()) return 0;
  const int64_t e = a.exponent - scale;
  std::string_view whole = a.digits;
  bool round_up = false;
  if (e < 0) {
    // The dropped digits end in a non-zero one: the amount is not whole, so round up.
    round_up = true;
    whole = static_cast<int64_t>(a.digits.size()) + e <= 0 ? std::string_view()
                                                           : whole.substr(0, a.digits.size() - static_cast<size_t>(-e));
  }
  const uint64_t limit = a.negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  bool saturated = e > 0 && static_cast<int64_t>(whole.size()) + e > 19;
  uint64_t v = 0;
  if (!saturated) {
    const size_t zeros = e > 0 ? static_cast<size_t>(e) : 0;
    for (size_t i = 0; i < whole.size() + zeros && !saturated; ++i) {
      const uint64_t d = i < whole.size() ? static_cast<uint64_t>(whole[i] - '0') : 0;
      if (v > (limit - d) / 10) saturated = true;
      else v = v * 10 + d;
    }
    if (round_up && !saturated) {
      if (v == limit) saturated = true;
      else ++v;
    }
  }
  if (saturated) v = limit;
  return a.negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

Amount AmountOf(const std::string& text) {
  // The text is one this type wrote or kept: read exactly, it gives back the same amount.
  return text.empty() ? Amount{} : Read(text, true).amount;
}

}  // namespace

Expected<Quantity> Quantity::Parse(std::string_view text) {
  Reading r = Read(text);
  if (!r.error.empty()) return Fail(std::string(r.error));
  Quantity q;
  q.format_ = r.format;
  q.text_ = r.kept ? std::string(text) : Canonical(r.amount, r.format);
  return q;
}

Quantity Quantity::MustParse(std::string_view text) {
  auto parsed = Parse(text);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().text().c_str());
    std::abort();
  }
  return *parsed;
}

Quantity Quantity::FromInt(int64_t value, QuantityFormat format) {
  Amount a;
  a.negative = value < 0;
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  a.digits = std::to_string(magnitude);
  a.Normalize();
  Quantity q;
  q.format_ = format;
  q.text_ = Canonical(a, format);
  return q;
}

Quantity Quantity::FromMilli(int64_t milli, QuantityFormat format) {
  Amount a;
  a.negative = milli < 0;
  const uint64_t magnitude = milli < 0 ? 0 - static_cast<uint64_t>(milli) : static_cast<uint64_t>(milli);
  a.digits = std::to_string(magnitude);
  a.exponent = -3;
  a.Normalize();
  Quantity q;
  q.format_ = format;
  q.text_ = Canonical(a, format);
  return q;
}

bool Quantity::IsZero() const { return text_.empty() || text_ == "0"; }

int Quantity::Sign() const {
  if (IsZero()) return 0;
  return text_[0] == '-' ? -1 : 1;
}

int64_t Quantity::ScaledValue(int32_t scale) const { return Scaled(AmountOf(text_), scale); }

const std::string& Quantity::String() const {
  static const std::string kZero = "0";
  return text_.empty() ? kZero : text_;
}

std::weak_ordering operator<=>(const Quantity& a, const Quantity& b) {
  const int sa = a.Sign(), sb = b.Sign();
  if (sa != sb) return sa < sb ? std::weak_ordering::less : std::weak_ordering::greater;
  if (sa == 0) return std::weak_ordering::equivalent;
  const Amount x = AmountOf(a.text_), y = AmountOf(b.text_);
  int c = CompareMagnitude(x.digits, x.exponent, y.digits, y.exponent);
  if (sa < 0) c = -c;
  return c < 0 ? std::weak_ordering::less : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

}  // namespace vantrell::k8s
