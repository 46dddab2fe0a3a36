// Duration texts. Properties: a failure says what is wrong, and a duration that passes still
// passes with a sign in front (when it has none) and when repeated ("1h" -> "1h1h"), since a
// duration is a sequence of numbers with units.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/duration.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vantrell::support::CheckDurationSyntax;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto verdict = CheckDurationSyntax(text);
  if (!verdict) {
    FUZZ_CHECK(!verdict.error().text().empty(), std::string(text));
    return 0;
  }
  const bool signed_ = text.front() == '+' || text.front() == '-';
  if (!signed_) FUZZ_CHECK(CheckDurationSyntax("-" + std::string(text)).has_value(), std::string(text));
  if (!signed_ && text != "0")
    FUZZ_CHECK(CheckDurationSyntax(std::string(text) + std::string(text)).has_value(), std::string(text));
  return 0;
}
