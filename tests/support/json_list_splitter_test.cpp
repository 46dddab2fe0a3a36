// The list splitter fed in pieces of every size: the same elements and the same rest whatever
// the cut points, with strings that hold quotes, backslash runs and brackets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json/fields.h"
#include "support/json/list_splitter.h"

namespace vantrell::support {
namespace {

struct Split {
  std::vector<std::string> elements;
  std::string rest;
  bool ok = true;
};

// `padded`: each piece is fed from a buffer of its own with kJsonPadding bytes after it (which
// are set to text that would confuse a reader that looked at them).
Split SplitInPieces(const std::string& text, size_t piece, bool padded = false) {
  JsonListSplitter splitter;
  Split out;
  std::string buffer;
  for (size_t i = 0; i < text.size() && out.ok; i += piece) {
    std::string_view bytes = std::string_view(text).substr(i, piece);
    if (padded) {
      buffer.assign(bytes);
      buffer.append(kJsonPadding, ']');
      bytes = std::string_view(buffer).substr(0, bytes.size());
    }
    out.ok = splitter.Feed(
        bytes,
        [&](std::string_view e, size_t index) {
          EXPECT_EQ(index, out.elements.size());
          out.elements.emplace_back(e);
          return true;
        },
        padded);
  }
  splitter.Finish();
  out.rest = splitter.Rest();
  return out;
}

TEST(JsonListSplitter, SameElementsAndRestAtEveryCut) {
  const std::vector<std::string> elements = {
      R"({"a":"plain"})",
      R"({"a":"quote \" inside","b":"\\"})",
      R"({"a":"run \\\\\" of backslashes \\\\","c":["]","}"]})",
      R"({"nested":{"items":[1,{"x":"]"}]},"e":"\\\"\\"})",
      R"(null)",
      R"(-12.5e3)",
      R"("a string element with } and ]")",
      R"([{"deep":[[[]]]}])",
  };
  std::string items;
  for (size_t i = 0; i < elements.size(); ++i) items += (i ? " ,\n " : "") + elements[i];
  const std::string text = " {\"kind\":\"L\\\"ist\", \"items\" : [ " + items + " ] ,\"metadata\":{\"items\":[1]}} \n";
  const std::string rest = " {\"kind\":\"L\\\"ist\", \"items\" : [] ,\"metadata\":{\"items\":[1]}} \n";
  for (size_t piece = 1; piece <= text.size(); ++piece) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    const Split s = SplitInPieces(text, piece);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.elements, elements);
    EXPECT_EQ(s.rest, rest);
  }
}

// Elements longer than the 64-byte chunks the scanner reads at a time, with quotes, brackets
// and backslash runs at every offset of a chunk, and depth changes inside and across chunks.
TEST(JsonListSplitter, LongElementsAtEveryCutAndOffset) {
  std::vector<std::string> elements;
  for (size_t shift = 0; shift < 70; ++shift) {
    const std::string pad(shift, 'x');
    elements.push_back("{\"a\":\"" + pad + "]}\",\"b\":[[{\"c\":\"" + pad + "\"}],{}],\"d\":{\"e\":{\"f\":\"}}}}\"}}}");
    // ["<pad>\\\"]",{"yyyy...":[<shift>]}]: an escaped backslash, then an escaped quote.
    elements.push_back("[\"" + pad + R"(\\\"]",{")" + std::string(64, 'y') + "\":[" + std::to_string(shift) + "]}]");
  }
  elements.push_back("{\"long\":\"" + std::string(300, 'z') + "\",\"n\":[" + std::string(100, '[') +
                     std::string(100, ']') + "]}");
  std::string text = "{\"items\":[";
  for (size_t i = 0; i < elements.size(); ++i) text += (i ? "," : "") + elements[i];
  text += "],\"kind\":\"L\"}";
  for (bool baseline : {false, true}) {
    JsonListSplitter::UseBaselineScanner(baseline);
    for (bool padded : {false, true}) {
      for (size_t piece : {size_t{1}, size_t{13}, size_t{64}, size_t{100}, size_t{4096}, text.size()}) {
        SCOPED_TRACE("piece " + std::to_string(piece) + (padded ? " padded" : "") + (baseline ? " baseline" : ""));
        const Split s = SplitInPieces(text, piece, padded);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.elements, elements);
        EXPECT_EQ(s.rest, "{\"items\":[],\"kind\":\"L\"}");
      }
    }
  }
  JsonListSplitter::UseBaselineScanner(false);
}

TEST(JsonListSplitter, BadSeparatorsFailAndOtherShapesStayWhole) {
  struct Case {
    std::string text;
    bool ok;
    size_t elements;
    std::string rest;  // when ok
  };
  const std::vector<Case> cases = {
      {R"({"items":[{}{}]})", false, 1, ""},
      {R"({"items":[{},]})", false, 1, ""},
      {R"({"items":[,{}]})", false, 0, ""},
      {R"({"items":[{} x]})", false, 1, ""},
      {R"([{"items":[{}]}])", true, 0, R"([{"items":[{}]}])"},
      {R"({"it\u0065ms":[{}]})", true, 0, R"({"it\u0065ms":[{}]})"},
      {R"({"items":null})", true, 0, R"({"items":null})"},
      {R"({"items":[{"a":1})", true, 1, R"({"items":[)"},
      {R"({"items":[{"a":1},{"b")", true, 1, R"({"items":[null,{"b")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (size_t piece : {size_t{1}, size_t{3}, c.text.size()}) {
      const Split s = SplitInPieces(c.text, piece);
      EXPECT_EQ(s.ok, c.ok);
      EXPECT_EQ(s.elements.size(), c.elements);
      if (c.ok) {
        EXPECT_EQ(s.rest, c.rest);
      }
    }
  }
}

}  // namespace
}  // namespace vantrell::support
