// The general text helpers: ASCII lower case, trimming, Go's %q quoting and %v lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text.h"

namespace vantrell::support {
namespace {

TEST(Text, AsciiLowerChangesOnlyAsciiLetters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Retry-After:", "retry-after:"},
      {"TEXT/Plain; charset=UTF-8", "text/plain; charset=utf-8"},
      {"\xc3\x84pfel 42 _-", "\xc3\x84pfel 42 _-"},  // a non-ASCII letter stays as it is
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(AsciiLower(in), want) << in;
}

// The rest of the word is lowered as well: "pAtCh" becomes "Patch". A leading digit stays as it
// is, yet the letters after it are still lowered, so "1AB" becomes "1ab".
TEST(Text, AsciiCapitalizedRaisesOnlyTheFirstLetter) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"GET", "Get"}, {"post", "Post"}, {"pAtCh", "Patch"}, {"x", "X"}, {"1AB", "1ab"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(AsciiCapitalized(in), want) << in;
}

TEST(Text, FoldedComparisonIgnoresOnlyAsciiCase) {
  struct Case {
    std::string a, b;
    // equal is symmetric, but prefix asks whether a begins with b. That is why "gzip" with "gzi"
    // is true and the swapped pair is false.
    bool equal, prefix;
  };
  const Case cases[] = {
      {"", "", true, true},
      {"gzip", "GZip", true, true},
      {"gzip", "gzi", false, true},
      {"gzi", "gzip", false, false},
      {"Content-Encoding: gzip", "content-encoding:", false, true},
      {"content_encoding:", "content-encoding:", false, false},
      {"\xc3\x84", "\xc3\xa4", false, false},  // non-ASCII letters keep their case
      {"[", "{", false, false},                  // 0x5b and 0x7b differ by the case bit only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(HasPrefixFoldAscii(c.a, c.b), c.prefix) << c.a << " / " << c.b;
  }
}

// Vertical tab and form feed count as space too. Text made only of blanks becomes empty, and
// blanks between words stay.
TEST(Text, TrimSpaceRemovesBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {" \t\r\n\v\f", ""}, {"  a b \n", "a b"}, {"x", "x"}, {"\fx\v", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << in;
}

TEST(Text, GoQuoteEscapesWhatIsNotPrintable) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\x01\x7f", R"("\n\t\x01\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},     // printable UTF-8 unchanged
      {"soft\xc2\xadhyphen", R"("soft\u00adhyphen")"},
      {"bad\xff", R"("bad\xff")"},             // not UTF-8
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(GoQuote(in), want) << in;
}

// Elements are joined without quoting, so the result can't be split back: {"a b", "c"} and {"a",
// "b", "c"} both read [a b c].
TEST(Text, GoListSeparatesByBlanks) {
  EXPECT_EQ(GoList({}), "[]");
  EXPECT_EQ(GoList({"a"}), "[a]");
  EXPECT_EQ(GoList({"a b", "c"}), "[a b c]");
}

}  // namespace
}  // namespace vantrell::support
