// The one read of simdjson's internals (support/json/simdjson_internals.h) against the parser's
// public interface on the same documents: the tape it gives holds the values the public element
// views hold, in the same order and nesting, and the strings it says were written with escapes
// are those the text writes with a backslash. A library whose layout moved fails here.
#include <gtest/gtest.h>

#include <simdjson.h>

#include <string>
#include <utility>
#include <vector>

#include "support/json/simdjson_internals.h"

namespace vantrell::support {
namespace {

using detail::ParsedTape;

// Whether each string of a JSON text (keys included, in the order of the text) holds a backslash,
// found by a scan of the text alone.
std::vector<bool> StringsWithEscapes(const std::string& text) {
  std::vector<bool> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    bool escaped = false;
    for (++i; text[i] != '"'; ++i) {
      if (text[i] == '\\') {
        escaped = true;
        ++i;
      }
    }
    out.push_back(escaped);
  }
  return out;
}

struct Walk {
  const ParsedTape& tape;
  const std::vector<bool>& escapes;  // by the string's place in the text
  size_t strings = 0;                // strings met so far

  void String(std::string_view from_api, size_t i) {
    ASSERT_EQ(tape.Type(i), '"');
    EXPECT_EQ(tape.String(i), from_api);
    ASSERT_LT(strings, escapes.size());
    EXPECT_EQ(!tape.AsWritten(i), escapes[strings]) << "string " << strings << ": " << from_api;
    ++strings;
  }

  // Compares the public view `e` with the tape at i; returns the index after it.
  size_t Value(simdjson::dom::element e, size_t i) {
    switch (e.type()) {
      case simdjson::dom::element_type::OBJECT: {
        EXPECT_EQ(tape.Type(i), '{');
        simdjson::dom::object o = e.get_object().value();
        EXPECT_EQ(tape.Count(i), o.size());
        size_t k = i + 1;
        for (auto [key, value] : o) {
          String(key, k);
          k = Value(value, k + 1);
        }
        EXPECT_EQ(tape.Type(k), '}');
        EXPECT_EQ(tape.After(i), k + 1);
        return k + 1;
      }
      case simdjson::dom::element_type::ARRAY: {
        EXPECT_EQ(tape.Type(i), '[');
        simdjson::dom::array a = e.get_array().value();
        EXPECT_EQ(tape.Count(i), a.size());
        size_t k = i + 1;
        for (simdjson::dom::element el : a) k = Value(el, k);
        EXPECT_EQ(tape.Type(k), ']');
        EXPECT_EQ(tape.After(i), k + 1);
        return k + 1;
      }
      case simdjson::dom::element_type::STRING: String(e.get_string().value(), i); return tape.After(i);
      case simdjson::dom::element_type::INT64:
        EXPECT_EQ(tape.Type(i), 'l');
        EXPECT_EQ(tape.Int(i), e.get_int64().value());
        EXPECT_EQ(tape.After(i), i + 2);
        return i + 2;
      case simdjson::dom::element_type::UINT64:
      case simdjson::dom::element_type::DOUBLE:
        EXPECT_TRUE(tape.Type(i) == 'u' || tape.Type(i) == 'd') << tape.Type(i);
        EXPECT_EQ(tape.After(i), i + 2);
        return i + 2;
      case simdjson::dom::element_type::BOOL: EXPECT_EQ(tape.Type(i), e.get_bool().value() ? 't' : 'f'); return i + 1;
      case simdjson::dom::element_type::NULL_VALUE: EXPECT_EQ(tape.Type(i), 'n'); return i + 1;
    }
    ADD_FAILURE() << "unknown element type";
    return i + 1;
  }
};

TEST(SimdjsonInternals, TapeAndEscapesAgreeWithThePublicInterface) {
  const std::vector<std::string> texts = {
      R"({})",
      R"([])",
      R"({"a":1,"b":-9223372036854775808,"c":18446744073709551615,"d":1.5,"e":true,"f":false,"g":null})",
      R"({"metadata":{"name":"f","namespace":"n","labels":{"app":"shop"}},"spec":{"secrets":[{"name":"s"},null,[]]}})",
      R"({"a":"\"q\"","b":"plain","c\u0041":"x","d":["\\",["\n"],{"\t":"v"}],"e":"last\\"})",
      R"({"last-applied":"{\"kind\":\"Function\",\"a\\\\b\":1}","cpu":"500m","memory":"1\u0030Mi"})",
      R"(["\u00e9", "é", "\ud83d\ude00", "😀", "", "\/"])",
      R"({"deep":[[[[[[{"k":[1,2,{"x":"\\y"}]}]]]]]],"after":"z"})",
      // More members than the tape counts exactly is still counted (a count of 300).
      [] {
        std::string t = "[";
        for (int i = 0; i < 300; ++i) t += (i ? ",\"" : "\"") + std::to_string(i) + (i % 7 == 0 ? "\\n\"" : "\"");
        return t + "]";
      }(),
  };
  simdjson::dom::parser parser;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(text).get(root), simdjson::SUCCESS);
    ParsedTape tape;
    std::vector<uint64_t> escaped;
    ASSERT_TRUE(detail::ReadParsedTape(parser, text, tape, escaped));
    EXPECT_EQ(tape.escaped_count, escaped.size());
    const std::vector<bool> escapes = StringsWithEscapes(text);
    Walk walk{tape, escapes};
    // The root word comes first, the document's own value at 1.
    EXPECT_EQ(tape.Type(0), 'r');
    walk.Value(root, 1);
    EXPECT_EQ(walk.strings, escapes.size());
  }
}

// The escaped strings of each element of an array, found from the element's own text and its
// first string's place in the buffer, are those the element's text writes with a backslash.
TEST(SimdjsonInternals, EscapesOfOneElementAgreeWithThePublicInterface) {
  const std::vector<std::string> elements = {
      R"({"a":"plain"})",
      R"({"metadata":{"annotations":{"last-applied":"{\"kind\":\"Function\"}"}},"spec":{"cpu":"1\u0030"}})",
      R"({})",
      R"({"k\u0041":"v","n":[1,"\\",{"x":"y"}],"z":"\"end\""})",
      R"({"a":"no escape here","b":["x","y"]})",
      R"({"\t":"\n"})",
  };
  std::string text = "[";
  std::vector<std::pair<size_t, size_t>> spans;
  for (const std::string& e : elements) {
    spans.push_back({text.size(), e.size()});
    text += e + ", ";
  }
  text.resize(text.size() - 2);
  text += "]";
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(text).get(root), simdjson::SUCCESS);
  ParsedTape tape;
  ASSERT_TRUE(detail::ReadTape(parser, tape));
  simdjson::dom::array array = root.get_array().value();
  size_t k = 2, j = 0;
  for (simdjson::dom::element e : array) {
    SCOPED_TRACE(elements[j]);
    std::vector<uint64_t> escaped;
    if (tape.Type(k + 1) == '"') {
      ASSERT_TRUE(detail::FindEscapedStrings(parser, text, spans[j].first, spans[j].first + spans[j].second,
                                             tape.words[k + 1] & ParsedTape::kOffsetMask, escaped));
    }
    tape.escaped = escaped.data();
    tape.escaped_count = escaped.size();
    const std::vector<bool> escapes = StringsWithEscapes(elements[j]);
    Walk walk{tape, escapes};
    const size_t after = walk.Value(e, k);
    EXPECT_EQ(walk.strings, escapes.size());
    k = after;
    ++j;
  }
  EXPECT_EQ(j, elements.size());
}

}  // namespace
}  // namespace vantrell::support
