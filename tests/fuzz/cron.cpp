// Cron schedules. Properties: the verdict does not depend on white space added around the
// schedule, and a failure always says what is wrong.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/cron.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view spec(reinterpret_cast<const char*>(data), size);
  auto verdict = vantrell::support::ParseCronSpec(spec);
  if (!verdict) FUZZ_CHECK(!verdict.error().text().empty(), std::string(spec));
  // Leading and trailing blanks only separate fields; descriptors ("@...") are read whole.
  if (!spec.empty() && spec.front() != '@') {
    auto padded = vantrell::support::ParseCronSpec(" " + std::string(spec) + " ");
    FUZZ_CHECK(padded.has_value() == verdict.has_value(), std::string(spec));
  }
  return 0;
}
