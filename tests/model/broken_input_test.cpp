// Broken documents: the decoder never crashes or reads out of bounds (run under the sanitizer
// build), rejects what is not valid for the record, and whatever it accepts it writes back as
// a document that reads again to the same text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/apis/v1/types.h"
#include "support/json/encode.h"

namespace vantrell::v1 {
namespace {

using support::DecodeJson;
using support::EncodeJson;

// Holds no whitespace after its last brace, and TruncationsAndMutations relies on that: with a
// trailing newline, the prefix one byte short would be a complete document and be accepted.
const char* kValid =
    R"({"kind":"FunctionList","apiVersion":"korvane.io/v1","metadata":{"resourceVersion":"9"},"items":[{"metadata":{"name":"fn","namespace":"ns","labels":{"a":"b"},"managedFields":[{"manager":"m","fieldsType":"FieldsV1","fieldsV1":{"f:spec":{"f:x":{}}}}]},"spec":{"environment":{"namespace":"ns","name":"env"},"package":{"packageref":{"namespace":"ns","name":"p"}},"secrets":[{"namespace":"ns","name":"s"}],"configmaps":[],"resources":{"limits":{"cpu":"1"}},"InvokeStrategy":{"ExecutionStrategy":{"ExecutorType":"poolmgr","MinScale":1,"MaxScale":3,"TargetCPUPercent":80},"StrategyType":"execution"}}}]})";

// Decodes `text` as a FunctionList; if it is accepted, its re-encoding must be stable.
::testing::AssertionResult DecodesSafely(std::string_view text, bool* accepted = nullptr) {
  auto r = DecodeJson<FunctionList>(text);
  // Set before any return, so the caller learns the outcome even when a later check fails.
  if (accepted) *accepted = r.has_value();
  if (!r) {
    // A rejection counts as a pass, provided the error text starts with the decoder's prefix.
    if (r.error().text().rfind("decoding JSON: ", 0) != 0)
      return ::testing::AssertionFailure() << "unexpected error text " << r.error().text();
    return ::testing::AssertionSuccess();
  }
  // The input itself is no yardstick, since it may hold unknown or repeated keys. The first
  // encoding is the reference instead: decoding it and encoding again must give the same bytes.
  const std::string once = EncodeJson(*r);
  auto again = DecodeJson<FunctionList>(once);
  if (!again) return ::testing::AssertionFailure() << "re-encoding does not decode: " << again.error().text();
  if (EncodeJson(*again) != once) return ::testing::AssertionFailure() << "re-encoding is not stable";
  return ::testing::AssertionSuccess();
}

TEST(BrokenInput, NamedCases) {
  // Nesting this deep could exhaust the stack of a decoder that recursed without a limit, even
  // under a key the record does not know. The next two documents nest inside fieldsV1: 5000 levels
  // is past the limit of 512, while 100 plus the 6 levels around them stays below it.
  const std::string deep_unknown = R"({"extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string deep_raw = R"({"items":[{"metadata":{"managedFields":[{"fieldsV1":)" + std::string(5000, '[') +
                               std::string(5000, ']') + "}]}}]}";
  const std::string shallow_raw = R"({"items":[{"metadata":{"managedFields":[{"fieldsV1":)" + std::string(100, '[') +
                                  std::string(100, ']') + "}]}}]}";
  struct Case {
    std::string text;
    bool ok;
  };
  // The MinScale cases mark the edges of a signed 64-bit integer: -9223372036854775808 fits,
  // 9223372036854775808 is one too many, and 1e2 and 2.0 are refused though their values are
  // whole. The 30-digit number passes because it sits under an unknown key. The last case gives
  // its length, 13, since the constructor without one would stop at the NUL and test a valid
  // document of 12 bytes.
  const Case cases[] = {
      {kValid, true},
      {"", false},
      {"   ", false},
      {"null", false},
      {"[]", false},
      {"{}", true},
      {"{} {}", false},
      {"{}}", false},
      {R"({"items":[)", false},
      {R"({"items":[{"metadata":{"name":"a)", false},
      {deep_unknown, false},
      {deep_raw, false},
      {shallow_raw, true},
      {R"({"items":[{"spec":{"InvokeStrategy":{"ExecutionStrategy":{"MinScale":99999999999999999999}}}}]})", false},
      {R"({"items":[{"spec":{"InvokeStrategy":{"ExecutionStrategy":{"MinScale":1e2}}}}]})", false},
      {R"({"items":[{"spec":{"InvokeStrategy":{"ExecutionStrategy":{"MinScale":-9223372036854775808}}}}]})", true},
      {R"({"items":[{"spec":{"InvokeStrategy":{"ExecutionStrategy":{"MinScale":9223372036854775808}}}}]})", false},
      {R"({"items":[{"spec":{"InvokeStrategy":{"ExecutionStrategy":{"MinScale":2.0}}}}]})", false},
      {R"({"extra":123456789012345678901234567890})", true},
      {"{\"items\":[{\"metadata\":{\"name\":\"\xff\xfe\"}}]}", false},
      {"{\"items\":[{\"metadata\":{\"name\":\"\xc3\x28\"}}]}", false},
      {R"({"items":[{"metadata":{"name":"\ud800"}}]})", false},
      {R"({"items":[{"metadata":{"name":"\u00e9\ud83d\ude00"}}]})", true},
      {R"({"items":[{"metadata":{"name":"a","name":"b"}}],"items":null})", true},
      {R"({"items":[{"metadata":{"managedFields":[{"fieldsV1":{"a":tru}}]}}]})", false},
      {R"({"items":[{"metadata":{"creationTimestamp":5}}]})", false},
      {R"({"items":[{"spec":{"resources":{"limits":{"cpu":0.5}}}}]})", true},
      {R"({"items":[{"spec":{"resources":{"limits":{"cpu":""}}}}]})", false},
      {R"({"items":[{"spec":{"resources":{"limits":{"cpu":[]}}}}]})", false},
      {std::string("{\"items\":[]}\0", 13), false},
  };
  for (const auto& c : cases) {
    bool accepted = false;
    // The text is cut to 80 bytes because the deepest case is over 200,000 long.
    EXPECT_TRUE(DecodesSafely(c.text, &accepted)) << c.text.substr(0, 80);
    EXPECT_EQ(accepted, c.ok) << c.text.substr(0, 80);
  }
  // Duplicate keys: the last one wins.
  auto dup =
      DecodeJson<Function>(R"({"metadata":{"name":"a","name":"b"},"spec":{"secrets":[{"name":"x"}],"secrets":[]}})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->Metadata.Name, "b");
  // The later empty array must replace the earlier list, not add to it, and leave a list that is
  // present but empty, as it is dereferenced here.
  EXPECT_TRUE(dup->Spec.Secrets->empty());
  auto deep = DecodeJson<FunctionList>(deep_unknown);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "decoding JSON: extra: JSON nesting is deeper than 512 levels");
}

// Every prefix of a valid document, and deterministic random byte mutations of it.
TEST(BrokenInput, TruncationsAndMutations) {
  const std::string valid = kValid;
  // Stops one byte short of the whole document, which is valid; length 0 is included.
  for (size_t n = 0; n < valid.size(); ++n) {
    bool accepted = true;
    ASSERT_TRUE(DecodesSafely(std::string_view(valid).substr(0, n), &accepted)) << n;
    EXPECT_FALSE(accepted) << "prefix of length " << n << " accepted";
  }
  // A xorshift generator with a fixed seed, so each run makes the same documents and a failure can
  // be repeated. The seed must not be zero, or every later value would be zero too.
  uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // JSON punctuation, number characters, first letters of literals and escapes, and two bytes that
  // are not valid UTF-8 alone. Picks use sizeof minus 1 to leave out the terminating NUL.
  const char specials[] = "{}[]\":,\\0123456789.eE-+ntfu\xff\x80";
  int accepted_count = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string doc = valid;
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t pos = next() % doc.size();
      switch (next() % 4) {
        case 0: doc[pos] = static_cast<char>(next() & 0xff); break;
        case 1: doc[pos] = specials[next() % (sizeof specials - 1)]; break;
        // Removes 1 to 8 bytes; erase stops at the end of the string if fewer remain.
        case 2: doc.erase(pos, 1 + next() % 8); break;
        default: doc.insert(pos, 1, specials[next() % (sizeof specials - 1)]); break;
      }
      // Keeps the document non-empty, as the next edit takes a remainder by its size and zero
      // would be undefined.
      if (doc.empty()) doc.push_back('{');  // not doc = "{": GCC 12 -O2 warns falsely (-Wrestrict) there
    }
    bool accepted = false;
    // Stops at the first failure and prints the whole mutated document, which is enough to
    // reproduce it.
    ASSERT_TRUE(DecodesSafely(doc, &accepted)) << doc;
    accepted_count += accepted;
  }
  // Some mutations stay valid (a changed letter in a name), most do not: both paths ran.
  EXPECT_GT(accepted_count, 0);
  EXPECT_LT(accepted_count, 20000);
}

}  // namespace
}  // namespace vantrell::v1
