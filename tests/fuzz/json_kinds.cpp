// The JSON form of every kind and list. The first byte picks the type, the rest is the
// document. Whatever decodes must encode, decode again and encode to the same bytes (the
// written form is a fixed point), and must go through its validation rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/apis/v1/types.h"
#include "pkg/apis/v1/validation.h"
#include "support/json/encode.h"
#include "support/json/fields.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace vantrell;

template <class T>
void RoundTrip(std::string_view json) {
  auto first = support::DecodeJson<T>(json);
  if (!first) return;
  const std::string once = support::EncodeJson(*first);
  auto second = support::DecodeJson<T>(once);
  FUZZ_CHECK(second.has_value(), once + "\n" + (second ? std::string() : second.error().text()));
  const std::string twice = support::EncodeJson(*second);
  FUZZ_CHECK(once == twice, once + "\n" + twice);
  if constexpr (requires { v1::Validate(*first); }) (void)v1::Validate(*first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view json(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 18) {
    case 0: RoundTrip<v1::Function>(json); break;
    case 1: RoundTrip<v1::FunctionList>(json); break;
    case 2: RoundTrip<v1::Environment>(json); break;
    case 3: RoundTrip<v1::EnvironmentList>(json); break;
    case 4: RoundTrip<v1::Package>(json); break;
    case 5: RoundTrip<v1::PackageList>(json); break;
    case 6: RoundTrip<v1::HTTPTrigger>(json); break;
    case 7: RoundTrip<v1::HTTPTriggerList>(json); break;
    case 8: RoundTrip<v1::KubernetesWatchTrigger>(json); break;
    case 9: RoundTrip<v1::KubernetesWatchTriggerList>(json); break;
    case 10: RoundTrip<v1::TimeTrigger>(json); break;
    case 11: RoundTrip<v1::TimeTriggerList>(json); break;
    case 12: RoundTrip<v1::MessageQueueTrigger>(json); break;
    case 13: RoundTrip<v1::MessageQueueTriggerList>(json); break;
    case 14: RoundTrip<v1::Recorder>(json); break;
    case 15: RoundTrip<v1::RecorderList>(json); break;
    case 16: RoundTrip<v1::CanaryConfig>(json); break;
    case 17: RoundTrip<v1::CanaryConfigList>(json); break;
  }
  return 0;
}
