// Base64. Properties: encoding any bytes decodes back to them; text that decodes re-encodes to
// a text that decodes to the same bytes; a refusal names an offset inside the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/base64.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrell::support;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string encoded = Base64Encode(bytes);
  auto back = Base64Decode(encoded);
  FUZZ_CHECK(back && *back == bytes, encoded);

  size_t bad = 0;
  auto decoded = Base64Decode(bytes, &bad);
  if (decoded) {
    auto again = Base64Decode(Base64Encode(*decoded));
    FUZZ_CHECK(again && *again == *decoded, std::string(bytes));
  } else {
    FUZZ_CHECK(bad <= size, Base64ErrorText(bad));
  }
  return 0;
}
