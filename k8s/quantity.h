// Kubernetes' resource quantity (api/resource Quantity): an exact decimal amount with the
// notation it was given in ("100m", "1Gi", "1e3"), written in Kubernetes' canonical form.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"

namespace vantrell::k8s {

// The notation family a quantity is written in.
enum class QuantityFormat {
  DecimalExponent,  // 12e6
  BinarySI,         // 12Mi
  DecimalSI,        // 12M
};

class Quantity {
 public:
  // Zero, written "0".
  Quantity() = default;

  // Reads Kubernetes' quantity grammar: an optional sign, digits with an optional '.' and
  // fraction, then a suffix: binary Ki Mi Gi Ti Pi Ei, decimal n u m (none) k M G T P E, or an
  // exponent e<int>/E<int>. The suffix fixes the format. As Kubernetes does, amounts finer
  // than 1n are rounded up to the next 1n (away from zero), and a binary or exponent amount
  // that needs more digits than Kubernetes keeps exactly is capped at 2^63-1 in magnitude
  // (as is an exponent amount beyond it whose written form would need more than 18 digits).
  // White space is not trimmed. Errors carry Kubernetes' texts:
  //   quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'
  //   unable to parse quantity's suffix
  //   unable to parse numeric part of quantity
  static Expected<Quantity> Parse(std::string_view text);

  // Parse for texts fixed in code: a bad one ends the process with the parse error.
  static Quantity MustParse(std::string_view text);

  // `value` units, or `milli` thousandths of a unit, in the given format.
  static Quantity FromInt(int64_t value, QuantityFormat format);
  static Quantity FromMilli(int64_t milli, QuantityFormat format);

  bool IsZero() const;
  // -1, 0 or 1.
  int Sign() const;
  QuantityFormat Format() const { return format_; }

  // The amount in whole units, or in thousandths, rounded up away from zero ("100m" has the
  // value 1 and the milli-value 100). Amounts beyond 64 bits saturate at the int64 limits.
  int64_t Value() const { return ScaledValue(0); }
  int64_t MilliValue() const { return ScaledValue(-3); }

  // The canonical text Kubernetes writes: the format's family, no fraction, the largest
  // suffix or exponent (a multiple of 3) that loses nothing, a sign only when negative, "0"
  // for zero; a binary amount below 1024 in magnitude, not whole or not a multiple of 1024 is
  // written in decimal SI ("1.5" -> "1500m", "1024Ki" -> "1Mi", "1.5Gi" -> "1536Mi"). A parsed
  // text that Kubernetes keeps as it came is returned as it came, so a server's values
  // round-trip byte for byte. The written text always reads back to the same amount and text.
  const std::string& String() const;

  // Compares amounts, whatever their formats: "1" == "1000m".
  friend std::weak_ordering operator<=>(const Quantity& a, const Quantity& b);
  friend bool operator==(const Quantity& a, const Quantity& b) { return (a <=> b) == 0; }

 private:
  int64_t ScaledValue(int32_t scale) const;

  // The text written: the canonical one, or the text as read when Kubernetes keeps it. Either,
  // read without Kubernetes' rounding and cap, gives back the exact amount, which the value
  // accessors and comparisons use. Empty is zero.
  std::string text_;
  QuantityFormat format_ = QuantityFormat::DecimalSI;
};

}  // namespace vantrell::k8s
