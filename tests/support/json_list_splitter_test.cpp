// The list splitter fed in pieces of every size: the same elements and the same rest whatever
// the cut points, with strings that hold quotes, backslash runs and brackets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_list_splitter.h"

namespace vantrell::support {
namespace {

struct Split {
  std::vector<std::string> elements;
  std::string rest;
  bool ok = true;
};

Split SplitInPieces(const std::string& text, size_t piece) {
  JsonListSplitter splitter;
  Split out;
  for (size_t i = 0; i < text.size() && out.ok; i += piece) {
    out.ok = splitter.Feed(std::string_view(text).substr(i, piece), [&](std::string_view e, size_t index) {
      EXPECT_EQ(index, out.elements.size());
      out.elements.emplace_back(e);
      return true;
    });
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
