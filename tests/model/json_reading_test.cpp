// The JSON form of the resource model: the reading rules and the errors of bad input.
#include <gtest/gtest.h>

#include <string>

#include "pkg/apis/v1/types.h"
#include "support/json/decode.h"

namespace vantrell::v1 {
namespace {

using support::DecodeJson;

TEST(JsonForm, ReadingRules) {
  // Extra keys, keys differing only in case, null values.
  auto f = DecodeJson<Function>(
      R"({"extra":{"deep":[1,2,{"x":null}]},"metadata":{"name":"f","Namespace":"wrong"},"spec":{"secrets":null,"configmaps":[],"Secrets":[{"name":"x"}],"environment":null}})");
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->Metadata.Name, "f");
  EXPECT_EQ(f->Metadata.Namespace, "");
  EXPECT_FALSE(f->Spec.Secrets.has_value());
  ASSERT_TRUE(f->Spec.ConfigMaps.has_value());
  EXPECT_TRUE(f->Spec.ConfigMaps->empty());

  // "type" and "name" at the spec's own level do not fill the function reference.
  auto tt = DecodeJson<TimeTriggerSpec>(R"({"cron":"c","type":"name","name":"f"})");
  ASSERT_TRUE(tt);
  EXPECT_EQ(tt->FunctionReference.Type, "");
  EXPECT_EQ(tt->FunctionReference.Name, "");

  // Base64 literal reads back to its bytes.
  auto a = DecodeJson<Archive>(R"({"literal":"aGkA/w=="})");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->Literal, (std::vector<uint8_t>{'h', 'i', 0, 0xff}));

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {R"({"spec":{"secrets":"s"}})", "decoding JSON: spec.secrets: expected array, got string"},
      {R"({"spec":{"secrets":[{"name":1}]}})", "decoding JSON: spec.secrets[0].name: expected string, got number"},
      {R"({"spec":{"InvokeStrategy":{"ExecutionStrategy":{"MinScale":1.5}}}})",
       "decoding JSON: spec.InvokeStrategy.ExecutionStrategy.MinScale: number is not an integer"},
      {R"({"metadata":{"labels":{"a":true}}})", "decoding JSON: metadata.labels.a: expected string, got boolean"},
  };
  for (const auto& b : bad) {
    auto r = DecodeJson<Function>(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().text(), b.error);
  }
  auto bad64 = DecodeJson<Package>(R"({"spec":{"source":{"literal":"a$=="}}})");
  ASSERT_FALSE(bad64);
  EXPECT_EQ(bad64.error().text(), "decoding JSON: spec.source.literal: illegal base64 data");
  auto range = DecodeJson<Environment>(R"({"spec":{"runtime":{"loadendpointport":2147483648}}})");
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().text(), "decoding JSON: spec.runtime.loadendpointport: integer out of range");
}

}  // namespace
}  // namespace vantrell::v1
