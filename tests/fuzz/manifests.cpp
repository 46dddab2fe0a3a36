// The checker's manifest readers (YAML streams and JSON documents, with List items one at a
// time). The first byte picks the reader, the rest is the file. Properties: every object
// handed out is valid JSON of at most the object limit and starts on a line of the file, and
// every fault has a message; nothing throws out of the readers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "preflight/manifest.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace vantrell::preflight;

class CheckingSink : public ManifestSink {
 public:
  CheckingSink(const ReadLimits& limits, int lines) : limits_(limits), lines_(lines) {}
  void Object(const ManifestObject& object) override {
    FUZZ_CHECK(object.json.size() <= limits_.max_object_bytes, "");
    FUZZ_CHECK(object.line >= 0 && object.line <= lines_, std::to_string(object.line));
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    const simdjson::padded_string copy(object.json);
    FUZZ_CHECK(!parser.parse(copy).get(doc), object.json);
  }
  void Fault(int line, std::string message) override {
    FUZZ_CHECK(!message.empty(), "");
    FUZZ_CHECK(line >= 0 && line <= lines_ + 1, std::to_string(line) + ": " + message);
  }

 private:
  const ReadLimits& limits_;
  int lines_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Small limits, so that the fuzzer reaches them.
  const ReadLimits limits{.max_object_bytes = 4096, .max_alias_bytes = 4096};
  // The lines as the reader counts them: YAML also breaks lines at a lone CR and at NEL, LS and PS.
  int lines = 1;
  const bool yaml = (data[0] & 1) == 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const std::string_view rest = bytes.substr(i);
    if (bytes[i] == '\n') ++lines;
    else if (yaml && bytes[i] == '\r' && !rest.starts_with("\r\n")) ++lines;
    else if (yaml &&
             (rest.starts_with("\xc2\x85") || rest.starts_with("\xe2\x80\xa8") || rest.starts_with("\xe2\x80\xa9")))
      ++lines;
  }
  CheckingSink sink(limits, lines);
  if (!yaml) {
    ReadJson(bytes, limits, sink);
  } else {
    ReadYaml(bytes, limits, sink);
  }
  return 0;
}
