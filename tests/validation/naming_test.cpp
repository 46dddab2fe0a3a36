// Kubernetes' naming rules: exact messages, their order, limits and the pattern-message layout.
#include "k8s/naming.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/validation/messages.h"

namespace vantrell::k8s {
namespace {

using validationtest::kLabelPattern;

using Messages = std::vector<std::string>;

// Compared byte for byte with the returned message; the doubled backslash is a single one in the
// text.
const std::string kSubdomainPattern =
    "a DNS-1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and "
    "must start and end with an alphanumeric character (e.g. 'example.com', regex used for "
    "validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
// The two blanks before each "or" belong to the expected text; RegexErrorLayout below checks the
// same spacing.
const std::string kLabelValuePattern =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or "
    "'.', and must start and end with an alphanumeric character (e.g. 'MyValue',  or "
    "'my_value',  or '12345', regex used for validation is "
    "'(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')";
// Has no subject of its own because the tests put "name part " or "a qualified name " in front of
// it.
const std::string kQualifiedPattern =
    "must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an "
    "alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for "
    "validation is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')";

struct Case {
  std::string value;
  // Empty for a valid value. The vectors are compared whole, so the order and number of messages
  // count as well as their text.
  Messages want;
};

// Length and pattern are checked independently, length first: "A" and 63 times "a" make 64
// characters with a capital, which gives both messages. The "a\n" entry guards against a pattern
// match that overlooks a final line feed.
TEST(NamingTest, DNS1123Label) {
  const std::vector<Case> cases = {
      {"my-func", {}},
      {"a", {}},
      {"0", {}},
      {"123-abc", {}},
      {std::string(63, 'a'), {}},
      {"", {kLabelPattern}},
      {"-a", {kLabelPattern}},
      {"a-", {kLabelPattern}},
      {"My_Name", {kLabelPattern}},
      {"a.b", {kLabelPattern}},
      {"a\n", {kLabelPattern}},
      {"\xC3\xA9t\xC3\xA9", {kLabelPattern}},
      {std::string(64, 'a'), {"must be no more than 63 characters"}},
      {"A" + std::string(63, 'a'), {"must be no more than 63 characters", kLabelPattern}},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDNS1123Label(c.value), c.want) << c.value;
}

// The limit of 253 applies to the whole name. A single part of 253 letters passes, so the
// 63-character limit of a label is not applied between the dots.
TEST(NamingTest, DNS1123Subdomain) {
  const std::vector<Case> cases = {
      {"example.com", {}},
      {"a.b-c.d", {}},
      {"My-Host", {kSubdomainPattern}},
      {"a..b", {kSubdomainPattern}},
      {".a", {kSubdomainPattern}},
      {"", {kSubdomainPattern}},
      {std::string(253, 'a'), {}},
      {std::string(254, 'a'), {"must be no more than 253 characters"}},
      {std::string(254, '.'), {"must be no more than 253 characters", kSubdomainPattern}},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDNS1123Subdomain(c.value), c.want) << c.value;
}

// The value is split at "/". More than two parts give one message and nothing about the parts;
// otherwise prefix messages come before name messages. An empty prefix gives only the non-empty
// message, but an empty name gives the pattern message too, so "/" yields three.
TEST(NamingTest, QualifiedName) {
  const std::string three_parts = "a qualified name " + kQualifiedPattern +
                                  " with an optional DNS subdomain prefix and '/' (e.g. 'example.com/MyName')";
  const std::vector<Case> cases = {
      {"app", {}},
      {"team/app", {}},
      {"example.com/My.Name_1", {}},
      {std::string(63, 'a'), {}},
      {std::string(253, 'a') + "/" + std::string(63, 'b'), {}},
      {"a/b/c", {three_parts}},
      {"//", {three_parts}},
      {"/app", {"prefix part must be non-empty"}},
      {"Team/app", {"prefix part " + kSubdomainPattern}},
      {std::string(254, 'a') + "/x", {"prefix part must be no more than 253 characters"}},
      {std::string(64, 'a'), {"name part must be no more than 63 characters"}},
      {"", {"name part must be non-empty", "name part " + kQualifiedPattern}},
      {"team/", {"name part must be non-empty", "name part " + kQualifiedPattern}},
      {"/", {"prefix part must be non-empty", "name part must be non-empty", "name part " + kQualifiedPattern}},
      {"-app", {"name part " + kQualifiedPattern}},
      {"_" + std::string(63, 'a'), {"name part must be no more than 63 characters", "name part " + kQualifiedPattern}},
  };
  for (const Case& c : cases) EXPECT_EQ(IsQualifiedName(c.value), c.want) << c.value;
}

// Unlike a label, a label value may be empty and may hold capitals, "_" and ".", though not at
// either end for the punctuation.
TEST(NamingTest, LabelValue) {
  const std::vector<Case> cases = {
      {"", {}},
      {"web", {}},
      {"My_value.1-2", {}},
      {std::string(63, 'Z'), {}},
      {std::string(64, 'a'), {"must be no more than 63 characters"}},
      {"_a", {kLabelValuePattern}},
      {"a b", {kLabelValuePattern}},
      {std::string(64, '-'), {"must be no more than 63 characters", kLabelValuePattern}},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidLabelValue(c.value), c.want) << c.value;
}

// Both edges are tested from each side: 1 and 65535 pass, 0 and 65536 fail. The 64-bit type lets
// the table hold the extreme values.
TEST(NamingTest, PortNumber) {
  const Messages bad = {"must be between 1 and 65535, inclusive"};
  const std::vector<std::pair<int64_t, Messages>> cases = {
      {1, {}}, {80, {}}, {65535, {}}, {0, bad}, {-1, bad}, {65536, bad}, {INT64_MIN, bad}, {INT64_MAX, bad},
  };
  for (const auto& [port, want] : cases) EXPECT_EQ(IsValidPortNum(port), want) << port;
}

// Without examples the "e.g." part disappears. Otherwise each example is quoted and followed by a
// comma, and a later one is introduced by two blanks and "or".
TEST(NamingTest, RegexErrorLayout) {
  EXPECT_EQ(RegexError("m", "p"), "m (regex used for validation is 'p')");
  EXPECT_EQ(RegexError("m", "p", {"x"}), "m (e.g. 'x', regex used for validation is 'p')");
  EXPECT_EQ(RegexError("m", "p", {"x", "y"}), "m (e.g. 'x',  or 'y', regex used for validation is 'p')");
}

// Megabyte-long values are judged in one linear pass; the messages stay the short ones.
TEST(NamingTest, MegabyteValues) {
  const std::string long_name(1 << 20, 'a');
  EXPECT_EQ(IsDNS1123Label(long_name), Messages{"must be no more than 63 characters"});
  EXPECT_EQ(IsDNS1123Subdomain(long_name), Messages{"must be no more than 253 characters"});
  // The only bad character is the last one, so the pattern message appears only if the value is
  // read to its end. The parentheses around Messages{...} keep the macro from splitting its
  // arguments at the comma inside the braces.
  EXPECT_EQ(IsValidLabelValue(long_name + "-"), (Messages{"must be no more than 63 characters", kLabelValuePattern}));
  EXPECT_EQ(IsQualifiedName(long_name + "/" + long_name), (Messages{"prefix part must be no more than 253 characters",
                                                                    "name part must be no more than 63 characters"}));
  std::string slashes(1 << 20, '/');
  // A megabyte of slashes makes over a million empty parts, yet only the message about the form is
  // expected, not one for each part.
  EXPECT_EQ(IsQualifiedName(slashes).size(), 1u);
  std::string dotted;
  for (int i = 0; i < (1 << 18); ++i) dotted += "a.b";
  // The repeated "a.b" joins into valid parts such as "ba", so only the final dot breaks the
  // pattern, by leaving an empty last part. The two messages are that one and the length.
  EXPECT_EQ(IsDNS1123Subdomain(dotted + ".").size(), 2u);
}

}  // namespace
}  // namespace vantrell::k8s
