// A list item read by every reader of the JSON engine, as an item of every kind: the whole
// decode, the exact reading under each policy (nothing stored, the kept members stored), the
// kept read as the streamed list makes it and the quick source alone under each policy must
// accept exactly what the whole decode accepts, fail with its error text, and keep the same
// members (tests/testutil/json_readers.h); the quick source may answer "not sure" but never
// accept what the whole decode refuses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/apis/v1/types.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/testutil/json_readers.h"

namespace {

template <class T>
void Check(const std::string& text) {
  const std::string differ = vantrell::testutil::ReadersDiffer<T>(text);
  FUZZ_CHECK(differ.empty(), text + "\n" + differ);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrell;
  // The text with the parser's room after it, as the list splitter hands items out.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.reserve(size + support::kJsonPadding);
  Check<v1::Function>(text);
  Check<v1::Environment>(text);
  Check<v1::Package>(text);
  Check<v1::HTTPTrigger>(text);
  Check<v1::KubernetesWatchTrigger>(text);
  Check<v1::TimeTrigger>(text);
  Check<v1::MessageQueueTrigger>(text);
  Check<v1::Recorder>(text);
  Check<v1::CanaryConfig>(text);
  return 0;
}
