// The validation fault and the checks the resource rules are built from.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/apis/v1/validation.h"
#include "tests/validation/messages.h"

namespace vantrell::v1 {
namespace {

using validationtest::Fields;
using validationtest::kLabelPattern;

// The texts of the faults of an optional list, in order; empty for no error.
std::vector<std::string> Texts(const std::optional<ValidationErrorList>& errs) {
  std::vector<std::string> out;
  // An absent list and a present but empty one both come back as an empty vector here, so a test
  // that cares about the difference has to check has_value() as well, as KubeLabelTest does.
  if (!errs) return out;
  for (const auto& e : errs->Errors()) out.push_back(e.Error());
  return out;
}

// A fault reads as field, type text and bad value, each followed by a colon, and the detail joins
// only when it is not empty. That is why "X: Invalid value: v" has no trailing colon, while a
// fault with all texts empty still gives ": Unsupported type: ". Type codes outside the known
// ones, such as 7 and -1, must format as an unknown type and not fail.
TEST(ValidationErrorTest, Text) {
  struct Case {
    ValidationError e;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{ErrorUnsupportedType, "Checksum.Type", "md5", "[not a valid checksum type]"},
       "Checksum.Type: Unsupported type: md5: [not a valid checksum type]"},
      {{ErrorInvalidValue, "RecorderSpec.Name", "", "[not a valid name]"},
       "RecorderSpec.Name: Invalid value: : [not a valid name]"},
      {{ErrorInvalidObject, "X", "v", "d"}, "X: Invalid object: v: d"},
      {{ErrorInvalidValue, "X", "v", ""}, "X: Invalid value: v"},
      {{7, "X", "v", ""}, "X: Unknown error type: v"},
      {{-1, "X", "v", "[d]"}, "X: Unknown error type: v: [d]"},
      {{ErrorUnsupportedType, "", "", ""}, ": Unsupported type: "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.Error(), c.want);
}

TEST(ValidationErrorTest, DeepCopy) {
  const ValidationError src{ErrorInvalidValue, "F", "B", "[D]"};
  ValidationError copy = src.DeepCopy();
  EXPECT_EQ(copy, src);
  // Growing the copy's field to "Fx" must leave the source at "F", so the two may not share text
  // storage.
  copy.Field += "x";
  EXPECT_EQ(src.Field, "F");
  // The target starts with a different type and old texts, so this passes only if all four members
  // are overwritten.
  ValidationError into{ErrorInvalidObject, "old", "old", "old"};
  src.DeepCopyInto(into);
  EXPECT_EQ(into, src);
}

// The header counts the faults and switches from "1 error" to "2 errors", each fault gets its own
// tab and star line, and a blank line closes the text. Empty details still print as "[]" because
// MakeValidationErr stores the brackets themselves, which makes the detail non-empty for Error().
TEST(ValidationErrorTest, ListText) {
  ValidationErrorList errs;
  errs.Add(MakeValidationErr(ErrorInvalidValue, "A", 1, {"x"}));
  EXPECT_EQ(errs.Text(), "1 error occurred:\n\t* A: Invalid value: 1: [x]\n\n");
  errs.Add(MakeValidationErr(ErrorUnsupportedType, "B", "b", {}));
  EXPECT_EQ(errs.Text(), "2 errors occurred:\n\t* A: Invalid value: 1: [x]\n\t* B: Unsupported type: b: []\n\n");
}

// Details are joined with single spaces inside one pair of brackets, so {"a b", "c"} becomes "[a b
// c]" and the borders between them are lost. Bad values of string and integer types are all stored
// as text, which lets faults about different fields share one list.
TEST(MakeValidationErrTest, BadValueAndDetail) {
  auto e = MakeValidationErr(ErrorInvalidValue, "F", std::string("v"), {"first", "second"});
  EXPECT_EQ(e, (ValidationError{ErrorInvalidValue, "F", "v", "[first second]"}));
  e = MakeValidationErr(ErrorUnsupportedType, "F", "", {});
  EXPECT_EQ(e, (ValidationError{ErrorUnsupportedType, "F", "", "[]"}));
  e = MakeValidationErr(ErrorInvalidValue, "F", int64_t{-42}, {"not a valid topic"});
  EXPECT_EQ(e, (ValidationError{ErrorInvalidValue, "F", "-42", "[not a valid topic]"}));
  e = MakeValidationErr(ErrorInvalidValue, "F", int32_t{65536}, {"a b", "c"});
  EXPECT_EQ(e.BadValue, "65536");
  EXPECT_EQ(e.Detail, "[a b c]");
}

// A name gives at most one fault, and its messages are gathered in the detail, length before
// pattern. Sixty-four letters "a" break only the length rule, while "A" followed by 63 letters "a"
// is also 64 characters long but has a capital, so both messages appear.
TEST(KubeNameTest, Cases) {
  struct Case {
    std::string val;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"my-func", {}},
      {"", {"F: Invalid value: : [" + kLabelPattern + "]"}},
      {std::string(64, 'a'), {"F: Invalid value: " + std::string(64, 'a') + ": [must be no more than 63 characters]"}},
      {"A" + std::string(63, 'a'),
       {"F: Invalid value: A" + std::string(63, 'a') + ": [must be no more than 63 characters " + kLabelPattern + "]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Texts(ValidateKubeName("F", c.val)), c.want) << c.val;
  EXPECT_FALSE(ValidateKubeName("F", "my-func").has_value());

  // The start and end of the message are spelled out here instead of going through kLabelPattern,
  // so the wording is pinned independently of that constant.
  auto errs = ValidateKubeName("Function.Name", "My_Name");
  ASSERT_TRUE(errs);
  ASSERT_EQ(errs->size(), 1u);
  const std::string text = errs->Errors()[0].Error();
  EXPECT_TRUE(text.starts_with("Function.Name: Invalid value: My_Name: [a DNS-1123 label must consist of")) << text;
  EXPECT_TRUE(text.ends_with("regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')]")) << text;
}

// The name and the namespace are judged separately, and the faults come in that order with the
// given prefix. A bad name does not hide a bad namespace, and an empty namespace is a fault, not a
// default.
TEST(KubeReferenceTest, Cases) {
  struct Case {
    std::string name, ns;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"s", "default", {}},
      {"s", "", {"SecretReference.Namespace"}},
      {"", "default", {"SecretReference.Name"}},
      {"", "", {"SecretReference.Name", "SecretReference.Namespace"}},
      {"Bad", "Bad", {"SecretReference.Name", "SecretReference.Namespace"}},
  };
  for (const auto& c : cases) {
    auto errs = ValidateKubeReference("SecretReference", c.name, c.ns);
    EXPECT_EQ(Fields(errs), c.fields) << c.name << "/" << c.ns;
    EXPECT_EQ(errs.has_value(), !c.fields.empty());
  }
}

// Both ends of the range are tested from each side: 1 and 65535 pass, 0 and 65536 fail. INT64_MIN
// must come back in full in the bad value, which would not happen if the port were narrowed before
// it was checked or printed.
TEST(KubePortTest, Cases) {
  for (int64_t port : {int64_t{1}, int64_t{80}, int64_t{65535}}) {
    EXPECT_FALSE(ValidateKubePort("P", port).has_value()) << port;
  }
  for (int64_t port : {int64_t{0}, int64_t{-1}, int64_t{65536}, INT64_MIN}) {
    auto errs = ValidateKubePort("P", port);
    // The ASSERT forms leave the test at once, which keeps the access to Errors()[0] below from
    // running on an absent or empty list.
    ASSERT_TRUE(errs) << port;
    ASSERT_EQ(errs->size(), 1u);
    const auto& e = errs->Errors()[0];
    EXPECT_EQ(e.Type, ErrorInvalidValue);
    EXPECT_EQ(e.Field, "P");
    EXPECT_EQ(e.BadValue, std::to_string(port));
    EXPECT_EQ(e.Detail, "[must be between 1 and 65535, inclusive]");
  }
}

// An absent map and an empty map both pass, and an empty label value is valid although an empty
// name part in a key is not. In the last case "/a" is reported first even though "z/" is written
// first, since '/' sorts before 'z' in the map. The key "z/" yields one fault with two messages,
// because its empty name part breaks both the length rule and the pattern.
TEST(KubeLabelTest, Cases) {
  using Labels = std::optional<std::map<std::string, std::string>>;
  struct Case {
    Labels labels;
    std::vector<std::string> want;
  };
  const std::string long64(64, 'a');
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {Labels{std::map<std::string, std::string>{}}, {}},
      {Labels{{{"app", "web"}, {"team/app", ""}}}, {}},
      {Labels{{{"a/b/c", "web"}}},
       {"L.Key: Invalid value: a/b/c: [a qualified name must consist of alphanumeric "
        "characters, '-', '_' or '.', and must start and end with an alphanumeric character "
        "(e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for validation is "
        "'([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]') with an optional DNS subdomain prefix and "
        "'/' (e.g. 'example.com/MyName')]"}},
      {Labels{{{"/app", "web"}}}, {"L.Key: Invalid value: /app: [prefix part must be non-empty]"}},
      {Labels{{{long64, "web"}}},
       {"L.Key: Invalid value: " + long64 + ": [name part must be no more than 63 characters]"}},
      {Labels{{{"app", long64}}}, {"L.Value: Invalid value: " + long64 + ": [must be no more than 63 characters]"}},
      // Entries are visited in ascending key order, key before value within an entry.
      {Labels{{{"z/", "ok"}, {"/a", "-bad"}}},
       {"L.Key: Invalid value: /a: [prefix part must be non-empty]",
        "L.Value: Invalid value: -bad: [a valid label must be an empty string or consist of "
        "alphanumeric characters, '-', '_' or '.', and must start and end with an alphanumeric "
        "character (e.g. 'MyValue',  or 'my_value',  or '12345', regex used for validation is "
        "'(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')]",
        "L.Key: Invalid value: z/: [name part must be non-empty name part must consist of "
        "alphanumeric characters, '-', '_' or '.', and must start and end with an alphanumeric "
        "character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for validation is "
        "'([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')]"}},
  };
  for (const auto& c : cases) {
    auto errs = ValidateKubeLabel("L", c.labels);
    EXPECT_EQ(Texts(errs), c.want);
    EXPECT_EQ(errs.has_value(), !c.want.empty());
  }
}

// Length runs from 3 to 63, so "ab" and 64 letters fail while "abc" and 63 letters pass. "ab\n" is
// three bytes long and so gets past the length limit; it has to fail because of the newline.
TEST(TopicTest, Azure) {
  const std::vector<std::string> accepted = {"abc", "a-b", "a1-2b", std::string(63, 'q')};
  const std::vector<std::string> rejected = {"",     "ab",  std::string(64, 'q'), "Abc", "abC", "a_bc", "-abc", "abc-",
                                             "a.bc", "ab\n"};
  for (const auto& t : accepted) EXPECT_TRUE(IsTopicValid("azure-storage-queue", t)) << t;
  for (const auto& t : rejected) EXPECT_FALSE(IsTopicValid("azure-storage-queue", t)) << t;
}

// Each topic goes through both the Kafka check and the dispatch by queue type, and the two must
// agree. The accepted lengths are 2 to 249. Dots may repeat inside a topic, as in "a..b", but
// cannot stand at its ends, so "." and ".." fail.
TEST(TopicTest, Kafka) {
  const std::vector<std::string> accepted = {"my.topic_1", "ab", "a-b", "a..b", std::string(249, 'k')};
  const std::vector<std::string> rejected = {
      std::string(250, 'k'), "a", "My", ".", "..", "-a", "", "a-", "_a", "a b", "topic\n"};
  for (const auto& t : accepted) {
    EXPECT_TRUE(IsValidKafkaTopic(t)) << t;
    EXPECT_TRUE(IsTopicValid("kafka", t)) << t;
  }
  for (const auto& t : rejected) {
    EXPECT_FALSE(IsValidKafkaTopic(t)) << t;
    EXPECT_FALSE(IsTopicValid("kafka", t)) << t;
  }
}

// Dots split a topic into parts and no part may be empty, which rules out ".foo", "foo." and
// "foo..bar". The wildcards "*" and ">" and the slash are refused, but capitals and non-ASCII
// bytes pass, and there is no length limit at 1 MiB.
TEST(TopicTest, NatsStreaming) {
  const std::vector<std::string> accepted = {"foo.bar", "FOO", "a", "a_b-c", "\xC3\xA9", std::string(1 << 20, 'n')};
  const std::vector<std::string> rejected = {"",      ".foo", "foo.", "foo..bar", "foo/bar", "foo.*",
                                             "foo.>", "*",    ">",    "a..",      "."};
  for (const auto& t : accepted) EXPECT_TRUE(IsTopicValid("nats-streaming", t)) << t;
  for (const auto& t : rejected) EXPECT_FALSE(IsTopicValid("nats-streaming", t)) << t;
}

// The queue type must match exactly, including case and spaces. "foo.bar" is a valid
// nats-streaming topic, yet it fails under "nats", and "abc" fails under the Azure type with a
// trailing space.
TEST(TopicTest, OtherTypesRejectEverything) {
  for (std::string type : {"", "Kafka", "rabbitmq", "nats", "azure-storage-queue "}) {
    for (std::string topic : {"abc", "foo.bar", "my.topic_1", "a"}) {
      EXPECT_FALSE(IsTopicValid(type, topic)) << type << " " << topic;
    }
  }
}

TEST(TopicTest, MegabyteTopics) {
  const std::string huge(1 << 20, 'a');
  EXPECT_FALSE(IsTopicValid("kafka", huge));
  EXPECT_FALSE(IsTopicValid("azure-storage-queue", huge));
  EXPECT_TRUE(IsTopicValid("nats-streaming", huge));
  // The empty part sits at the very end, so the whole megabyte has to be scanned before the topic
  // can be refused.
  EXPECT_FALSE(IsTopicValid("nats-streaming", huge + ".."));
}

// Here a held value means the spec was accepted, the reverse of the Validate functions, where it
// means faults. The first field is seconds and the day of week may be left out, so five or six
// fields pass while four or seven fail. In "0 0 0 0 * *" the fourth field is the day of the month,
// which cannot be 0. A zero step and a reversed range such as 5-1 are refused too.
TEST(CronSpecTest, AcceptedAndRejected) {
  for (std::string s :
       {"0 30 2 * * *", "*/10 * * * *", "0 0 12 ? * MON-FRI", "0 0 0 1 jan *", "@every 1h30m", "@midnight"}) {
    EXPECT_TRUE(IsValidCronSpec(s).has_value()) << s;
  }
  for (std::string s : {"", "* * * *", "0 0 0 0 * * *", "60 * * * *", "0 0 0 0 * *", "*/0 * * * *", "5-1 * * * *",
                        "@reboot", "@every soon"}) {
    EXPECT_FALSE(IsValidCronSpec(s).has_value()) << s;
  }
}

TEST(BadInputTest, MegabyteNamesAndLabels) {
  const std::string huge(1 << 20, 'x');
  // The underscore adds a pattern failure to the length failure, which must still give one fault
  // with both messages. The bad value is kept whole, at 1048577 bytes, and not shortened.
  auto errs = ValidateKubeName("F", huge + "_");
  ASSERT_TRUE(errs);
  ASSERT_EQ(errs->size(), 1u);
  EXPECT_EQ(errs->Errors()[0].Detail, "[must be no more than 63 characters " + kLabelPattern + "]");
  EXPECT_EQ(errs->Errors()[0].BadValue.size(), huge.size() + 1);

  // The map sorts the key of slashes first, then the plain long key, then the long key with a
  // slash. That gives a key fault, then a key and a value fault, then a last key fault, since the
  // values "v" and "" are valid.
  std::map<std::string, std::string> labels;
  labels[huge] = huge;
  labels[huge + "/" + huge] = "";
  labels[std::string(1 << 20, '/')] = "v";
  auto label_errs = ValidateKubeLabel("L", labels);
  ASSERT_TRUE(label_errs);
  EXPECT_EQ(Fields(label_errs), (std::vector<std::string>{"L.Key", "L.Key", "L.Value", "L.Key"}));
}

}  // namespace
}  // namespace vantrell::v1
