// The JSON string encoder: Go-compatible escaping of every kind of input.
#include <string>

#include <gtest/gtest.h>

#include "support/json/strings.h"

namespace {

TEST(JsonString, EscapesLikeGo) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\b\f", R"("\u0008\u000c")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},          // overlong encoding
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate is not UTF-8
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vantrell::support::JsonString(c.in), c.out) << c.in;
    // The leading "x" shows that the append keeps what the string already held; one that cleared
    // or overwrote it would fail here.
    std::string appended = "x";
    vantrell::support::AppendJsonString(appended, c.in);
    EXPECT_EQ(appended, "x" + c.out);
  }
}

// Whitespace goes only between tokens, never inside a string. Escapes already in the text stay as
// written, even \/, while raw <, >, & and U+2028 or U+2029 are turned into escapes. U+202A shares
// its first two bytes with those separators and must stay raw.
TEST(JsonString, CompactsJsonTextLikeGo) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {" { \"a\" :\t[ 1 ,\r\n2 ] , \"b\" : { } } ", R"({"a":[1,2],"b":{}})"},
      {R"("keep  inner  space")", R"("keep  inner  space")"},
      {R"({"<k>":"a&b"})", R"({"\u003ck\u003e":"a\u0026b"})"},
      {R"(["\"<\"", "\\", "\\\"&"])", R"(["\"\u003c\"","\\","\\\"\u0026"])"},
      {R"(["\u003c", "\/", "\n"])", R"(["\u003c","\/","\n"])"},
      {"\"\xe2\x80\xa8 \xe2\x80\xa9 \xe2\x80\xaa\"", "\"\\u2028 \\u2029 \xe2\x80\xaa\""},
      {"[1e400, -0.5E-7, true, false, null]", "[1e400,-0.5E-7,true,false,null]"},
      {R"({"f:spec":{".":{},"k:{\"a\":\"\u003c\"}":[]}})", R"({"f:spec":{".":{},"k:{\"a\":\"\u003c\"}":[]}})"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    vantrell::support::AppendCompactJson(out, c.in);
    EXPECT_EQ(out, "x" + c.out) << c.in;
  }
}

// Only the form counts, not the range: 1e400 is accepted although no double can hold it.
TEST(JsonString, RecognisesJsonNumbers) {
  for (const char* good : {"0", "-0", "1", "-1", "10", "0.5", "-0.5e-5", "1e400", "1E+3",
                           "123456789012345678901234567890", "0e0", "9.99999e-999"})
    EXPECT_TRUE(vantrell::support::IsJsonNumber(good)) << good;
  // The whole text must be the number, so a space on either side fails, as do a leading zero and a
  // point or exponent without digits after it.
  for (const char* bad : {"", "-", "+1", "01", "-01", "1.", ".5", "1e", "1e+", "1.e5", "0x1", "1 ", " 1", "1.5.5",
                          "Infinity", "NaN", "1e5.5", "--1"})
    EXPECT_FALSE(vantrell::support::IsJsonNumber(bad)) << bad;
}

}  // namespace
