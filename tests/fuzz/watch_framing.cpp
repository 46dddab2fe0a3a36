// The framing of watch streams, fed in pieces. The first byte seeds where the stream is cut;
// the rest is the stream. Properties: the values found do not depend on how the bytes were cut
// (the same values as one piece gives, and the same verdict), every value is one object or
// array, and each decodes as a watch event or fails cleanly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "k8s/meta.h"
#include "k8s/rest.h"
#include "support/json/fields.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct Outcome {
  std::vector<std::string> values;
  bool ok = true;
  std::string error;
};

Outcome Split(std::string_view stream, uint8_t seed) {
  vantrell::k8s::JsonValueSplitter splitter;
  Outcome out;
  const vantrell::k8s::ValueSink sink = [&](std::string_view v) {
    out.values.emplace_back(v);
    return true;
  };
  size_t at = 0;
  uint32_t state = seed;
  while (at < stream.size() && out.ok) {
    size_t piece = stream.size() - at;
    if (seed != 0) {
      state = state * 1103515245u + 12345u;
      piece = std::min<size_t>(piece, 1 + (state >> 16) % 7);
    }
    out.ok = splitter.Feed(stream.substr(at, piece), sink);
    at += piece;
  }
  out.error = splitter.error();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Split(stream, 0);
  const Outcome pieces = Split(stream, data[0] | 1);
  FUZZ_CHECK(whole.values == pieces.values, std::string(stream.substr(0, 256)));
  FUZZ_CHECK(whole.ok == pieces.ok && whole.error == pieces.error, whole.error + " / " + pieces.error);
  for (const std::string& v : whole.values) {
    FUZZ_CHECK(!v.empty() && (v.front() == '{' || v.front() == '['), v);
    FUZZ_CHECK(v.back() == '}' || v.back() == ']', v);
    (void)vantrell::support::DecodeJson<vantrell::k8s::WatchEvent>(v);
  }
  return 0;
}
