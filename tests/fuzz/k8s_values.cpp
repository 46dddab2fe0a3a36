// Kubernetes' quantity and time texts, each parser on every input. Properties: a failure says
// what is wrong in the parser's own words; a quantity's written text reads back to the same
// amount and writes the same again, and its value accessors agree with its sign; a time's
// written form reads back to the same instant without its fraction.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "k8s/quantity.h"
#include "k8s/time.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void CheckQuantity(std::string_view text) {
  using vantrell::k8s::Quantity;
  auto q = Quantity::Parse(text);
  if (!q) {
    const std::string& e = q.error().text();
    FUZZ_CHECK(e.starts_with("quantities must match") || e == "unable to parse quantity's suffix" ||
                   e == "unable to parse numeric part of quantity",
               std::string(text));
    return;
  }
  const std::string written = q->String();
  auto again = Quantity::Parse(written);
  FUZZ_CHECK(again.has_value(), std::string(text) + " -> " + written);
  FUZZ_CHECK(*again == *q, std::string(text) + " -> " + written);
  FUZZ_CHECK(again->String() == written, std::string(text) + " -> " + written);
  FUZZ_CHECK(q->IsZero() == (q->Sign() == 0), std::string(text));
  // Rounding away from zero keeps the sign in both accessors.
  FUZZ_CHECK((q->Value() > 0) == (q->Sign() > 0) && (q->Value() < 0) == (q->Sign() < 0), std::string(text));
  FUZZ_CHECK((q->MilliValue() > 0) == (q->Sign() > 0) && (q->MilliValue() < 0) == (q->Sign() < 0), std::string(text));
}

void CheckTime(std::string_view text) {
  using vantrell::k8s::Time;
  auto t = Time::Parse(text);
  if (!t) {
    FUZZ_CHECK(t.error().text().starts_with("parsing time \""), std::string(text));
    return;
  }
  FUZZ_CHECK(t->Nanosecond() >= 0 && t->Nanosecond() < 1000000000, std::string(text));
  const std::string written = t->Format();
  if (t->IsZero()) {
    FUZZ_CHECK(written.empty(), std::string(text));
    return;
  }
  auto again = Time::Parse(written);
  FUZZ_CHECK(again.has_value(), std::string(text) + " -> " + written);
  FUZZ_CHECK(*again == Time::FromUnix(t->Unix()), std::string(text) + " -> " + written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckQuantity(text);
  CheckTime(text);
  return 0;
}
