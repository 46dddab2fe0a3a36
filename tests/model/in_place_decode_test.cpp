// Reading a text in place (the answer bodies the typed clients decode): the same record or the
// same error as reading a copy, with room after the text or without, and the text unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/apis/v1/types.h"
#include "support/json/encode.h"

namespace vantrell::v1 {
namespace {

TEST(InPlaceDecode, SameResultAsACopyAndTheTextUnchanged) {
  const std::string item =
      R"({"metadata":{"name":"fn","namespace":"ns","labels":{"a":"b"},"managedFields":[{"manager":"m","fieldsType":"FieldsV1","fieldsV1":{"f:x":{}}}]},"spec":{"secrets":[{"namespace":"o","name":"s"}]}})";
  const std::vector<std::string> texts = {
      R"({"kind":"FunctionList","metadata":{"resourceVersion":"9"},"items":[)" + item + "," + item + "]}",
      R"({"items":[{"spec":{"secrets":"x"}}]})",  // a type error with a path
      R"({"items":[)" + item,                     // cut short
      "{\"metadata\":{\"continue\":\"\xff\"}}",   // bad UTF-8
      R"({"items":[]} trailing)",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto copied = support::DecodeJson<FunctionList>(text);
    for (size_t room : {size_t{0}, support::kJsonPadding, size_t{4096}}) {
      SCOPED_TRACE("room " + std::to_string(room));
      std::string body = text;
      body.reserve(text.size() + room);
      const size_t capacity = body.capacity();
      FunctionList list;
      const auto in_place = support::DecodeJsonInPlace(body, list);
      EXPECT_EQ(body, text);
      EXPECT_EQ(body.capacity(), capacity);  // nothing reallocated
      ASSERT_EQ(static_cast<bool>(in_place), static_cast<bool>(copied));
      if (copied) {
        EXPECT_EQ(support::EncodeJson(list), support::EncodeJson(*copied));
      } else {
        EXPECT_EQ(in_place.error().text(), copied.error().text());
      }
    }
  }
}

}  // namespace
}  // namespace vantrell::v1
