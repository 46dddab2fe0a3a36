// The error list: its text for one and several errors, and how lists are added.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/errorlist.h"

namespace {

using vantrell::Error;
using vantrell::support::ErrorList;

// Adds the texts one by one, so entries keep the order of `texts`; an empty vector gives an empty
// list.
ErrorList Of(const std::vector<std::string>& texts) {
  ErrorList list;
  for (const std::string& t : texts) list.Add(Error(t));
  return list;
}

TEST(ErrorList, Text) {
  const struct {
    std::vector<std::string> errors;
    std::string text;
  } cases[] = {
      {{"only one"}, "1 error occurred:\n\t* only one\n\n"},
      {{"first", "second"}, "2 errors occurred:\n\t* first\n\t* second\n\n"},
      {{"a", "b", "c", "d"}, "4 errors occurred:\n\t* a\n\t* b\n\t* c\n\t* d\n\n"},
      {{""}, "1 error occurred:\n\t* \n\n"},
  };
  for (const auto& c : cases) {
    const ErrorList list = Of(c.errors);
    EXPECT_EQ(list.Text(), c.text);
    // Stops the test when there is no error, because the next line dereferences the optional.
    ASSERT_TRUE(list.ErrorOrNone().has_value());
    EXPECT_EQ(list.ErrorOrNone()->Text(), c.text);
  }
  // Twelve equal texts must still count as 12: duplicates are kept, not merged. Only the start of
  // the text is compared.
  const std::vector<std::string> twelve(12, "x");
  EXPECT_TRUE(Of(twelve).Text().starts_with("12 errors occurred:\n\t* x\n\t* x"));
}

TEST(ErrorList, AddingNothingAndAddingLists) {
  ErrorList list;
  // An absent error, a list without entries and an absent list must each leave the list empty, so
  // ErrorOrNone gives no value.
  list.Add(std::optional<Error>());
  list.Add(ErrorList());
  list.Add(std::optional<ErrorList>());
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(list.ErrorOrNone().has_value());

  list.Add(Error("a"));
  list.Add(Of({"b", "c"}));                 // entries, not a nested list
  list.Add(std::optional<ErrorList>(Of({"d"})));
  list.Add(std::optional<Error>(Error("e")));
  // 1 + 2 + 1 + 1 entries; were {b, c} kept as one nested entry, the size would be 4.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list.Text(), "5 errors occurred:\n\t* a\n\t* b\n\t* c\n\t* d\n\t* e\n\n");
}

}  // namespace
