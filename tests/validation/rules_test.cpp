// The rules of every resource: which faults, with which texts, in which order.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/apis/v1/types.h"
#include "pkg/apis/v1/validation.h"
#include "tests/validation/messages.h"

namespace vantrell::v1 {
namespace {

using validationtest::Fields;
using validationtest::kLabelPattern;

// A fault as (type, field, bad value, detail), for whole-list comparisons.
struct Want {
  ValidationErrorType type;
  std::string field;
  // Bad values are compared as text, so a numeric field is written the way it is printed, for
  // example "-1" for a minimum scale of -1.
  std::string bad;
  std::string detail;
};

std::vector<ValidationError> Faults(const std::optional<ValidationErrorList>& errs) {
  // This folds an absent list into an empty vector, so ExpectFaults has to check has_value()
  // itself before it compares the faults.
  if (!errs) return {};
  return errs->Errors();
}

// Compares the complete list, so an extra, missing or reordered fault fails as surely as a wrong
// text. The trace adds `what` to each failure, which tells apart the many calls made from one
// test.
void ExpectFaults(const std::optional<ValidationErrorList>& errs, const std::vector<Want>& want,
                  const std::string& what) {
  SCOPED_TRACE(what);
  // No error at all, never an empty list, when everything passes.
  EXPECT_EQ(errs.has_value(), !want.empty());
  if (errs) {
    EXPECT_FALSE(errs->empty());
  }
  const auto got = Faults(errs);
  // The sizes must match before the loop indexes both vectors. A failed ASSERT returns only from
  // this helper, so the calling test goes on with its next case.
  ASSERT_EQ(got.size(), want.size()) << (errs ? errs->Text() : "no error");
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].Type, want[i].type) << i;
    EXPECT_EQ(got[i].Field, want[i].field) << i;
    EXPECT_EQ(got[i].BadValue, want[i].bad) << i;
    EXPECT_EQ(got[i].Detail, want[i].detail) << i;
  }
}

// MakeValidationErr wraps details in brackets, so the bare pattern message has to be wrapped as
// well to equal the Detail of a fault.
const std::string kBadLabel = "[" + kLabelPattern + "]";

k8s::ObjectMeta Meta(std::string name, std::string ns) {
  k8s::ObjectMeta m;
  m.Name = std::move(name);
  m.Namespace = std::move(ns);
  return m;
}

// The type "name" is what makes the rules examine the name at all; with "function-weights" an
// empty or malformed name would pass unnoticed.
FunctionReference NameRef(std::string name) {
  FunctionReference r;
  r.Type = "name";
  r.Name = std::move(name);
  return r;
}

EnvironmentReference EnvRef(std::string ns, std::string name) {
  EnvironmentReference r;
  r.Namespace = std::move(ns);
  r.Name = std::move(name);
  return r;
}

// The smallest function that passes. Its spec can stay empty because an unset environment, package
// reference and invoke strategy are skipped, so tests can break one member and expect only the
// faults of that member.
Function HelloFunction() {
  Function f;
  f.Metadata = Meta("hello", "default");
  return f;
}

TEST(KindRulesTest, FunctionMetadata) {
  ExpectFaults(Validate(HelloFunction()), {}, "valid function, empty spec");

  Function f = HelloFunction();
  f.Metadata.Namespace = "";
  ExpectFaults(Validate(f), {{ErrorInvalidValue, "Function.Namespace", "", kBadLabel}}, "empty namespace");

  // The kind's literal name, whatever the object's type metadata says.
  f = HelloFunction();
  f.TypeMeta.Kind = "Package";
  f.Metadata.Name = "Hello";
  ExpectFaults(Validate(f), {{ErrorInvalidValue, "Function.Name", "Hello", kBadLabel}}, "bad name");
}

// Validates a T whose metadata is `meta` and whose spec `fill` sets (to pass its own rules).
template <class T>
std::function<std::optional<ValidationErrorList>()> Checked(k8s::ObjectMeta meta, std::function<void(T&)> fill = {}) {
  // The metadata and the filler are captured by value because the closure is stored in a table and
  // called after the arguments are gone. Each call builds a new object, so rows share no state.
  return [meta, fill] {
    T o;
    o.Metadata = meta;
    // Calling an empty std::function throws, and Function and Environment pass no filler because
    // their empty specs are already valid.
    if (fill) fill(o);
    return Validate(o);
  };
}

// The name and the namespace are both empty while each spec is filled to pass, so exactly two
// faults may remain, prefixed with the kind. A default spec would add its own faults and hide a
// wrong prefix among them.
TEST(KindRulesTest, EveryKindNamesItselfInMetadataFaults) {
  const k8s::ObjectMeta bad = Meta("", "");
  struct Row {
    std::string kind;
    std::function<std::optional<ValidationErrorList>()> validate;
  };
  const Row rows[] = {
      {"Function", Checked<Function>(bad)},
      {"Environment", Checked<Environment>(bad)},
      {"Package", Checked<Package>(bad,
                                   [](Package& o) {
                                     // A package needs more than metadata to pass: its environment
                                     // reference is checked even when empty, and an empty build
                                     // status is not one of the accepted values.
                                     o.Spec.Environment = EnvRef("default", "node");
                                     o.Status.BuildStatus = "none";
                                   })},
      {"HTTPTrigger", Checked<HTTPTrigger>(bad,
                                           [](HTTPTrigger& o) {
                                             o.Spec.Method = "GET";
                                             o.Spec.FunctionReference = NameRef("f");
                                           })},
      {"KubernetesWatchTrigger", Checked<KubernetesWatchTrigger>(bad,
                                                                 [](KubernetesWatchTrigger& o) {
                                                                   o.Spec.Type = "pod";
                                                                   o.Spec.Namespace = "default";
                                                                   o.Spec.FunctionReference = NameRef("f");
                                                                 })},
      {"TimeTrigger", Checked<TimeTrigger>(bad,
                                           [](TimeTrigger& o) {
                                             o.Spec.Cron = "@hourly";
                                             o.Spec.FunctionReference = NameRef("f");
                                           })},
      {"MessageQueueTrigger", Checked<MessageQueueTrigger>(bad,
                                                           [](MessageQueueTrigger& o) {
                                                             o.Spec.MessageQueueType = "kafka";
                                                             o.Spec.Topic = "jobs";
                                                             o.Spec.FunctionReference = NameRef("f");
                                                           })},
      {"Recorder", Checked<Recorder>(bad, [](Recorder& o) { o.Spec.Name = "r"; })},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Fields(r.validate()), (std::vector<std::string>{r.kind + ".Name", r.kind + ".Namespace"})) << r.kind;
  }
}

TEST(PackageRulesTest, StatusAndSpec) {
  Package p;
  p.Metadata = Meta("pkg", "default");
  p.Spec.Environment = EnvRef("default", "node");
  ExpectFaults(Validate(p), {{ErrorUnsupportedType, "PackageStatus.BuildStatus", "", "[not a valid build status]"}},
               "no status");
  for (std::string status : {"pending", "running", "succeeded", "failed", "none"}) {
    p.Status.BuildStatus = status;
    ExpectFaults(Validate(p), {}, status);
  }
  // Statuses are matched with case, so "Succeeded" fails although "succeeded" passed in the loop
  // above.
  p.Status.BuildStatus = "Succeeded";
  EXPECT_EQ(Fields(Validate(p)), std::vector<std::string>{"PackageStatus.BuildStatus"});

  // Metadata, then the spec, then the status.
  p.Metadata.Namespace = "";
  // The status is still "Succeeded" from the step before, so all three parts of the package are
  // now faulty at once and the order of the parts becomes visible.
  p.Spec.Environment = EnvRef("", "node");
  EXPECT_EQ(Fields(Validate(p)), (std::vector<std::string>{"Package.Namespace", "EnvironmentReference.Namespace",
                                                           "PackageStatus.BuildStatus"}));
}

// The two specs treat an empty environment reference differently. A package must name its
// environment, so the empty reference gives two faults, while a function spec leaves it out when
// both members are empty. A half-filled one is still checked there, as ReferencesInOrder shows.
TEST(PackageRulesTest, EnvironmentReferenceAlwaysChecked) {
  PackageSpec s;
  ExpectFaults(Validate(s),
               {{ErrorInvalidValue, "EnvironmentReference.Name", "", kBadLabel},
                {ErrorInvalidValue, "EnvironmentReference.Namespace", "", kBadLabel}},
               "package spec");
  FunctionSpec f;
  f.Environment = EnvRef("", "");
  ExpectFaults(Validate(f), {}, "function spec skips an empty environment reference");
}

// A package spec examines an archive only when it has a URL or at least one literal byte. The
// tests keep one spec and change it step by step, so the bad type "zip" set at the start stays in
// force until the last comparison of the spec.
TEST(PackageRulesTest, Archives) {
  PackageSpec s;
  s.Environment = EnvRef("default", "node");
  s.Source.Type = "zip";
  s.Source.Checksum.Type = "md5";
  ExpectFaults(Validate(s), {}, "archive without URL or literal is skipped");
  s.Source.Literal = std::vector<uint8_t>{};
  ExpectFaults(Validate(s), {}, "an empty literal holds nothing");

  // Clearing the checksum leaves the type as the only thing wrong once the URL makes the archive
  // count. An archive with an empty checksum is not asked for one.
  s.Source.Checksum = Checksum{};
  s.Source.URL = "http://example.com/a.zip";
  ExpectFaults(Validate(s), {{ErrorUnsupportedType, "Archive.Type", "zip", "[not a valid archive type]"}},
               "bad type with URL");
  s.Source.Checksum.Type = "md5";
  ExpectFaults(Validate(s),
               {{ErrorUnsupportedType, "Archive.Type", "zip", "[not a valid archive type]"},
                {ErrorUnsupportedType, "Checksum.Type", "md5", "[not a valid checksum type]"}},
               "bad type and checksum");

  // Source before deployment; a literal of one byte counts.
  s.Source.Checksum.Type = "sha256";
  // One byte is enough to count even when its value is 0, because the size of the literal decides
  // and not its content.
  s.Deployment.Literal = std::vector<uint8_t>{0};
  s.Deployment.Type = "tar";
  s.Deployment.Checksum.Sum = "abc";  // a set sum makes the checksum checked, empty type fails
  ExpectFaults(Validate(s),
               {{ErrorUnsupportedType, "Archive.Type", "zip", "[not a valid archive type]"},
                {ErrorUnsupportedType, "Archive.Type", "tar", "[not a valid archive type]"},
                {ErrorUnsupportedType, "Checksum.Type", "", "[not a valid checksum type]"}},
               "source then deployment");

  // Checked directly, an archive gets no exemption for lacking a URL or literal: "URL" in capitals
  // fails below on an otherwise empty archive. The exemption therefore belongs to the package
  // spec, and code that validates an archive by itself does not get it.
  Archive a;
  for (std::string type : {"", "url", "literal"}) {
    a.Type = type;
    ExpectFaults(Validate(a), {}, "archive type " + type);
  }
  a.Type = "URL";
  EXPECT_EQ(Fields(Validate(a)), std::vector<std::string>{"Archive.Type"});

  // A checksum checked directly must have a type. The archive rules skip one that is wholly empty,
  // which is why the same default value gives no fault inside an archive.
  Checksum c;
  ExpectFaults(Validate(c), {{ErrorUnsupportedType, "Checksum.Type", "", "[not a valid checksum type]"}},
               "empty checksum type fails its own check");
  c.Type = "sha256";
  ExpectFaults(Validate(c), {}, "sha256");
}

// The rules do not stop at the first fault, so one strategy can collect all of them. The maximum
// is measured against the minimum and not against a fixed bound, and the CPU target has no
// default, so an unset target of 0 is a fault.
TEST(FunctionRulesTest, ExecutionStrategy) {
  ExecutionStrategy e;
  e.ExecutorType = "poolmgr";
  e.MinScale = 2;
  e.MaxScale = 1;
  e.TargetCPUPercent = 0;
  ExpectFaults(Validate(e),
               {{ErrorInvalidValue, "ExecutionStrategy.MaxScale", "1",
                 "[maximum scale must be greater or equal to minimum scale]"},
                {ErrorInvalidValue, "ExecutionStrategy.TargetCPUPercent", "0",
                 "[TargetCPUPercent must be a value between 1 - 100]"}},
               "max below min, target 0");
  // Equal scales are allowed, including zero for both, because the maximum only has to reach the
  // minimum.
  e.MinScale = 0;
  e.MaxScale = 0;
  e.TargetCPUPercent = 80;
  ExpectFaults(Validate(e), {}, "zero scales, target 80");
  // Together with 100 below, this checks that both ends of the range are included; 0 and 101 are
  // the failing neighbours.
  e.TargetCPUPercent = 1;
  ExpectFaults(Validate(e), {}, "target 1");
  e.TargetCPUPercent = 100;
  e.ExecutorType = "newdeploy";
  ExpectFaults(Validate(e), {}, "target 100");

  e.ExecutorType = "Poolmgr";
  // The maximum is compared with the minimum even when the minimum is itself invalid: -2 is below
  // -1, so both scales are reported. With a maximum of -1 only the minimum would be at fault.
  e.MinScale = -1;
  e.MaxScale = -2;
  e.TargetCPUPercent = 101;
  ExpectFaults(Validate(e),
               {{ErrorUnsupportedType, "ExecutionStrategy.ExecutorType", "Poolmgr", "[not a valid executor type]"},
                {ErrorInvalidValue, "ExecutionStrategy.MinScale", "-1",
                 "[minimum scale must be greater or equal to 0]"},
                {ErrorInvalidValue, "ExecutionStrategy.MaxScale", "-2",
                 "[maximum scale must be greater or equal to minimum scale]"},
                {ErrorInvalidValue, "ExecutionStrategy.TargetCPUPercent", "101",
                 "[TargetCPUPercent must be a value between 1 - 100]"}},
               "every rule broken");
}

// A strategy that is wholly unset is skipped, but setting any one of the members tried here turns
// on all of its rules. A caller who sets only the executor type is therefore told about the
// missing strategy type and the CPU target of 0 too.
TEST(FunctionRulesTest, InvokeStrategyCheckedOnlyWhenSet) {
  FunctionSpec s;
  s.InvokeStrategy.ExecutionStrategy.ExecutorType = "newdeploy";
  ExpectFaults(Validate(s),
               {{ErrorUnsupportedType, "InvokeStrategy.StrategyType", "", "[not a valid valid strategy]"},
                {ErrorInvalidValue, "ExecutionStrategy.TargetCPUPercent", "0",
                 "[TargetCPUPercent must be a value between 1 - 100]"}},
               "only executor type");
  s.InvokeStrategy = InvokeStrategy{};
  // A maximum of 3 is valid next to the default minimum of 0, so no scale fault appears. It still
  // turns the checks on, and the three members left at their defaults fail.
  s.InvokeStrategy.ExecutionStrategy.MaxScale = 3;
  EXPECT_EQ(Fields(Validate(s)),
            (std::vector<std::string>{"InvokeStrategy.StrategyType", "ExecutionStrategy.ExecutorType",
                                      "ExecutionStrategy.TargetCPUPercent"}));
  s.InvokeStrategy = InvokeStrategy{};
  s.InvokeStrategy.StrategyType = "execution";
  s.InvokeStrategy.ExecutionStrategy.ExecutorType = "poolmgr";
  s.InvokeStrategy.ExecutionStrategy.TargetCPUPercent = 50;
  ExpectFaults(Validate(s), {}, "valid strategy");
}

// Fixes the order of the parts: environment, package, secrets, config maps, then invoke strategy.
// Within a list the faults follow item order, and faults of an item carry no index, so the two
// secrets can be told apart only by position and bad value.
TEST(FunctionRulesTest, ReferencesInOrder) {
  FunctionSpec s;
  // A name without a namespace is no longer an empty reference, so the check runs and reports the
  // missing namespace.
  s.Environment = EnvRef("", "node");
  s.Package.FunctionName = "main";  // any member set makes the package reference checked
  SecretReference secret;
  secret.Name = "Bad";
  secret.Namespace = "ns";
  SecretReference secret2;
  secret2.Name = "ok";
  secret2.Namespace = "";
  s.Secrets = std::vector<SecretReference>{secret, secret2};
  ConfigMapReference cm;
  cm.Name = "cm";
  cm.Namespace = "default";
  ConfigMapReference cm2;
  cm2.Name = "";
  cm2.Namespace = "default";
  s.ConfigMaps = std::vector<ConfigMapReference>{cm, cm2};
  // The strategy type is valid by itself, but setting it brings in the execution rules, which then
  // report the empty executor type and the target of 0.
  s.InvokeStrategy.StrategyType = "execution";
  ExpectFaults(Validate(s),
               {{ErrorInvalidValue, "EnvironmentReference.Namespace", "", kBadLabel},
                {ErrorInvalidValue, "PackageRef.Name", "", kBadLabel},
                {ErrorInvalidValue, "PackageRef.Namespace", "", kBadLabel},
                {ErrorInvalidValue, "SecretReference.Name", "Bad", kBadLabel},
                {ErrorInvalidValue, "SecretReference.Namespace", "", kBadLabel},
                {ErrorInvalidValue, "ConfigMapReference.Name", "", kBadLabel},
                {ErrorUnsupportedType, "ExecutionStrategy.ExecutorType", "", "[not a valid executor type]"},
                {ErrorInvalidValue, "ExecutionStrategy.TargetCPUPercent", "0",
                 "[TargetCPUPercent must be a value between 1 - 100]"}},
               "every part of a function spec");

  // The resource version alone also makes the package reference checked; it is not examined.
  FunctionSpec p;
  p.Package.PackageRef.ResourceVersion = "not a label";
  EXPECT_EQ(Fields(Validate(p)), (std::vector<std::string>{"PackageRef.Name", "PackageRef.Namespace"}));
  // With a valid name and namespace the reference passes, although the resource version is still
  // the text that would fail as a label.
  p.Package.PackageRef.Name = "pkg";
  p.Package.PackageRef.Namespace = "default";
  ExpectFaults(Validate(p), {}, "valid package reference");

  // Present and empty lists add nothing.
  FunctionSpec e;
  e.Secrets = std::vector<SecretReference>{};
  e.ConfigMaps = std::vector<ConfigMapReference>{};
  ExpectFaults(Validate(e), {}, "empty lists");
}

// The type decides what happens to the name. Only "name" leads to a check of it; weights ignore
// it, and an unknown type yields one fault for the type alone.
TEST(TriggerRulesTest, FunctionReference) {
  FunctionReference r;
  r.Type = "function-weights";
  ExpectFaults(Validate(r), {}, "weights with an empty name");
  r.Name = "Not A Name";
  ExpectFaults(Validate(r), {}, "weights never examine the name");
  r = NameRef("");
  ExpectFaults(Validate(r), {{ErrorInvalidValue, "FunctionReference.Name", "", kBadLabel}}, "name type, empty name");
  r = NameRef("hello");
  ExpectFaults(Validate(r), {}, "name type, valid name");
  r.Type = "";
  ExpectFaults(Validate(r),
               {{ErrorUnsupportedType, "FunctionReference.Type", "", "[not a valid function reference type]"}},
               "empty type, name not examined");
  // The match is exact, so the capitalised "Name" is as unknown as an empty type.
  r.Type = "Name";
  EXPECT_EQ(Fields(Validate(r)), std::vector<std::string>{"FunctionReference.Type"});
}

// The host is optional and is examined only when set, but the method is required. The host is held
// to the subdomain pattern, which allows dots, so "example.com" passes here although it would fail
// as a label.
TEST(TriggerRulesTest, HTTPTrigger) {
  HTTPTrigger t;
  t.Metadata = Meta("route", "default");
  t.Spec.Method = "GET";
  t.Spec.FunctionReference = NameRef("hello");
  ExpectFaults(Validate(t), {}, "valid, empty host");
  for (std::string m : {"HEAD", "POST", "PUT", "PATCH", "DELETE", "CONNECT", "OPTIONS", "TRACE"}) {
    t.Spec.Method = m;
    ExpectFaults(Validate(t), {}, m);
  }
  t.Spec.Host = "example.com";
  ExpectFaults(Validate(t), {}, "valid host");

  // All three parts are broken at once to show the order: method, function reference, host. "get"
  // fails because methods are matched in upper case, and "My-Host" fails for its capitals.
  t.Spec.Method = "get";
  t.Spec.Host = "My-Host";
  t.Spec.FunctionReference.Name = "";
  ExpectFaults(Validate(t),
               {{ErrorUnsupportedType, "HTTPTriggerSpec.Method", "get", "[not a valid HTTP method]"},
                {ErrorInvalidValue, "FunctionReference.Name", "", kBadLabel},
                {ErrorInvalidValue, "HTTPTriggerSpec.Host", "My-Host",
                 "[a DNS-1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', "
                 "and must start and end with an alphanumeric character (e.g. 'example.com', regex used "
                 "for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')]"}},
               "method, reference, host");
  // With the host cleared and the reference repaired, an empty method must still be reported.
  t.Spec.Method = "";
  t.Spec.Host = "";
  t.Spec.FunctionReference.Name = "hello";
  EXPECT_EQ(Fields(Validate(t)), std::vector<std::string>{"HTTPTriggerSpec.Method"});
}

TEST(TriggerRulesTest, KubernetesWatchTrigger) {
  KubernetesWatchTriggerSpec s;
  s.Namespace = "default";
  s.FunctionReference = NameRef("hello");
  // The type is compared after upper-casing, so any mix of case passes. The last entry begins with
  // U+017F, which only a Unicode-aware conversion turns into S. Its literal is split in two
  // because a hex escape takes in all hex digits that follow, and the "e" of "ervice" would
  // otherwise become part of the second byte.
  for (std::string type : {"POD", "service", "Service", "replicationController", "job",
                           "\xC5\xBF"
                           "ervice" /* long s upper-cases to S */}) {
    s.Type = type;
    ExpectFaults(Validate(s), {}, type);
  }
  s.Type = "services";
  ExpectFaults(Validate(s),
               {{ErrorUnsupportedType, "KubernetesWatchTriggerSpec.Type", "services", "[not a valid supported type]"}},
               "plural type");

  s.Type = "pod";
  s.LabelSelector = std::map<std::string, std::string>{{"app", "web"}};
  ExpectFaults(Validate(s), {}, "valid selector");
  // The selector goes through the label rules with the prefix
  // "KubernetesWatchTriggerSpec.LabelSelector", to which those rules add ".Key" or ".Value".
  s.LabelSelector = std::map<std::string, std::string>{{"a/b/c", "web"}};
  EXPECT_EQ(Fields(Validate(s)), std::vector<std::string>{"KubernetesWatchTriggerSpec.LabelSelector.Key"});

  // Everything but the selector is left at its default, so each part fails and the order shows:
  // type, namespace, selector, function reference. The key "ok" is valid, so the selector adds
  // only a value fault.
  KubernetesWatchTriggerSpec all;
  all.LabelSelector = std::map<std::string, std::string>{{"ok", "-bad"}};
  EXPECT_EQ(Fields(Validate(all)),
            (std::vector<std::string>{"KubernetesWatchTriggerSpec.Type", "KubernetesWatchTriggerSpec.Namespace",
                                      "KubernetesWatchTriggerSpec.LabelSelector.Value", "FunctionReference.Type"}));
}

TEST(TriggerRulesTest, TimeTrigger) {
  TimeTriggerSpec s;
  // The first of the five fields is seconds, so 30 is the minute here and the day of week is the
  // field left out. Read as minute and hour, the same text would be out of range.
  s.Cron = "0 30 * * *";
  s.FunctionReference = NameRef("hello");
  ExpectFaults(Validate(s), {}, "valid");
  s.Cron = "every day";
  auto errs = Validate(s);
  ASSERT_TRUE(errs);
  ASSERT_EQ(errs->size(), 1u);
  EXPECT_EQ(errs->Errors()[0].Error(), "TimeTriggerSpec.Cron: Invalid value: every day: [not a valid cron spec]");
  s.Cron = "";
  // The accepted spelling is "function-weights", so the shorter "weights" is an unknown type. The
  // cron fault comes before the reference fault.
  s.FunctionReference.Type = "weights";
  EXPECT_EQ(Fields(Validate(s)), (std::vector<std::string>{"TimeTriggerSpec.Cron", "FunctionReference.Type"}));
}

// The queue type sets the rules for both the topic and the response topic. The response topic may
// be empty, while the topic may not, and the error topic is not examined, so "Not Examined" passes
// with its spaces and capitals.
TEST(TriggerRulesTest, MessageQueueTrigger) {
  MessageQueueTriggerSpec s;
  s.FunctionReference = NameRef("hello");
  s.MessageQueueType = "kafka";
  s.Topic = "jobs";
  ExpectFaults(Validate(s), {}, "kafka, empty response topic");
  s.ErrorTopic = "Not Examined";
  s.ResponseTopic = "results";
  ExpectFaults(Validate(s), {}, "kafka with response topic");

  // An unsupported queue type costs two faults, because no topic is valid under an unknown type
  // and so "jobs" fails as well. The empty response topic stays out of it. The function reference
  // is reported first.
  s.MessageQueueType = "rabbitmq";
  s.ResponseTopic = "";
  s.FunctionReference.Name = "";
  ExpectFaults(Validate(s),
               {{ErrorInvalidValue, "FunctionReference.Name", "", kBadLabel},
                {ErrorUnsupportedType, "MessageQueueTriggerSpec.MessageQueueType", "rabbitmq",
                 "[not a supported message queue type]"},
                {ErrorInvalidValue, "MessageQueueTriggerSpec.Topic", "jobs", "[not a valid topic]"}},
               "unsupported type");

  s.FunctionReference.Name = "hello";
  s.MessageQueueType = "azure-storage-queue";
  // "ab" is one character short of the Azure minimum of 3, and "Results" has a capital. Each topic
  // gets its own fault, the main topic first.
  s.Topic = "ab";
  s.ResponseTopic = "Results";
  ExpectFaults(Validate(s),
               {{ErrorInvalidValue, "MessageQueueTriggerSpec.Topic", "ab", "[not a valid topic]"},
                {ErrorInvalidValue, "MessageQueueTriggerSpec.ResponseTopic", "Results", "[not a valid topic]"}},
               "azure topics");
  s.MessageQueueType = "nats-streaming";
  // An empty topic is a fault even though an empty response topic is not. "FOO.bar" passes because
  // nats-streaming allows capitals and dots, which the Azure rules refuse.
  s.Topic = "";
  s.ResponseTopic = "FOO.bar";
  EXPECT_EQ(Fields(Validate(s)), std::vector<std::string>{"MessageQueueTriggerSpec.Topic"});
}

// A recorder name only has to be non-empty. It is not held to the label pattern, unlike the name
// in a recorder's metadata, so spaces and capitals are fine.
TEST(RecorderRulesTest, Name) {
  RecorderSpec s;
  auto errs = Validate(s);
  ASSERT_TRUE(errs);
  ASSERT_EQ(errs->size(), 1u);
  EXPECT_EQ(errs->Errors()[0].Error(), "RecorderSpec.Name: Invalid value: : [not a valid name]");
  s.Name = "Any Text At All";
  ExpectFaults(Validate(s), {}, "any non-empty name");
}

TEST(EnvironmentRulesTest, RuntimeBuilderAndSpec) {
  EnvironmentSpec s;
  ExpectFaults(Validate(s), {}, "empty environment spec");
  // The port check itself refuses 0 and negative numbers, so the environment rules must leave such
  // ports out before calling it. A port of 0 thus counts as not set.
  s.Runtime.LoadEndpointPort = -5;
  s.Runtime.FunctionEndpointPort = 0;
  ExpectFaults(Validate(s), {}, "ports of 0 or below are not examined");
  // 65536 is the first port above the range, and INT32_MAX is the largest value the 32-bit type
  // can hold. The builder image set below adds no fault.
  s.Runtime.LoadEndpointPort = 65536;
  s.Runtime.FunctionEndpointPort = INT32_MAX;
  s.Builder.Image = "builder";
  s.AllowedFunctionsPerContainer = "many";
  s.Poolsize = -1;
  ExpectFaults(Validate(s),
               {{ErrorInvalidValue, "Runtime.LoadEndpointPort", "65536", "[must be between 1 and 65535, inclusive]"},
                {ErrorInvalidValue, "Runtime.FunctionEndpointPort", "2147483647",
                 "[must be between 1 and 65535, inclusive]"},
                {ErrorUnsupportedType, "EnvironmentSpec.AllowedFunctionsPerContainer", "many", "[not a valid value]"},
                {ErrorInvalidValue, "EnvironmentSpec.Poolsize", "-1", "[Poolsize must be greater or equal to 0]"}},
               "every rule broken");
  s.Runtime.LoadEndpointPort = 8888;
  s.Runtime.FunctionEndpointPort = 65535;
  // Zero is the lowest pool size that passes, as -1 just failed. Both ports are valid now too, so
  // the loop below depends on the allowed-functions value alone.
  s.Poolsize = 0;
  for (std::string v : {"", "single", "infinite"}) {
    s.AllowedFunctionsPerContainer = v;
    ExpectFaults(Validate(s), {}, "allowed " + v);
  }
  ExpectFaults(Validate(Builder{}), {}, "every builder passes");

  // The metadata fault comes before the spec fault, and the spec rules still run after the
  // metadata has failed.
  Environment env;
  env.Metadata = Meta("node", "");
  env.Spec.Poolsize = -3;
  EXPECT_EQ(Fields(Validate(env)), (std::vector<std::string>{"Environment.Namespace", "EnvironmentSpec.Poolsize"}));
}

// A list passes when its items are absent, empty or all valid, and in each case the result is no
// list at all and not an empty one.
TEST(ListRulesTest, EmptyPassingAndFlat) {
  FunctionList list;
  ExpectFaults(Validate(list), {}, "absent items");
  list.Items = std::vector<Function>{};
  ExpectFaults(Validate(list), {}, "empty items");
  list.Items = std::vector<Function>{HelloFunction(), HelloFunction()};
  ExpectFaults(Validate(list), {}, "all items pass");

  // The first item breaks two rules, the second none and the third one. The expected list has
  // three faults in a row with no mark for the item they came from, so a passing item leaves no
  // gap or placeholder.
  Function a = HelloFunction();
  a.Metadata.Name = "A";
  a.Spec.Environment = EnvRef("default", "Env");
  Function b = HelloFunction();
  b.Metadata.Namespace = "";
  list.Items = std::vector<Function>{a, HelloFunction(), b};
  ExpectFaults(Validate(list),
               {{ErrorInvalidValue, "Function.Name", "A", kBadLabel},
                {ErrorInvalidValue, "EnvironmentReference.Name", "Env", kBadLabel},
                {ErrorInvalidValue, "Function.Namespace", "", kBadLabel}},
               "flat, in item order");
  // The header is 18 characters and a newline, so 19 characters cover it exactly. A count of 3
  // shows that the faults are counted one by one and not per item.
  EXPECT_EQ(Validate(list)->Text().substr(0, 19), "3 errors occurred:\n");
}

// Validates a ListT of `n` copies of `item`, its items absent when `n` is 0.
template <class ListT, class T>
std::function<std::optional<ValidationErrorList>(size_t)> ListOf(T item) {
  // The item is copied into the closure, since the table calls it after the argument is gone.
  // ListT is named by the caller and T is deduced from the item, so a mismatch between the two
  // does not compile.
  return [item](size_t n) {
    ListT list;
    if (n > 0) list.Items = std::vector<T>(n, item);
    return Validate(list);
  };
}

// A list without items passes; a list of two faulty items has each item's faults, in order.
TEST(ListRulesTest, EveryListChecksItsItems) {
  // The valid name "x" keeps that field out of the expected faults; the empty namespace, the unset
  // environment reference and the unset status supply the rest.
  Package package;
  package.Metadata = Meta("x", "");
  Environment environment;
  environment.Metadata = Meta("x", "");
  struct Row {
    std::string kind;
    std::function<std::optional<ValidationErrorList>(size_t)> validate;
    std::vector<std::string> item_fields;  // the faults of one item
  };
  const Row rows[] = {
      {"PackageList",
       ListOf<PackageList>(package),
       {"Package.Namespace", "EnvironmentReference.Name", "EnvironmentReference.Namespace",
        "PackageStatus.BuildStatus"}},
      {"EnvironmentList", ListOf<EnvironmentList>(environment), {"Environment.Namespace"}},
      {"HTTPTriggerList",
       ListOf<HTTPTriggerList>(HTTPTrigger{}),
       {"HTTPTrigger.Name", "HTTPTrigger.Namespace", "HTTPTriggerSpec.Method", "FunctionReference.Type"}},
      {"KubernetesWatchTriggerList",
       ListOf<KubernetesWatchTriggerList>(KubernetesWatchTrigger{}),
       {"KubernetesWatchTrigger.Name", "KubernetesWatchTrigger.Namespace", "KubernetesWatchTriggerSpec.Type",
        "KubernetesWatchTriggerSpec.Namespace", "FunctionReference.Type"}},
      {"TimeTriggerList",
       ListOf<TimeTriggerList>(TimeTrigger{}),
       {"TimeTrigger.Name", "TimeTrigger.Namespace", "TimeTriggerSpec.Cron", "FunctionReference.Type"}},
      {"MessageQueueTriggerList",
       ListOf<MessageQueueTriggerList>(MessageQueueTrigger{}),
       {"MessageQueueTrigger.Name", "MessageQueueTrigger.Namespace", "FunctionReference.Type",
        "MessageQueueTriggerSpec.MessageQueueType", "MessageQueueTriggerSpec.Topic"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    EXPECT_FALSE(r.validate(0).has_value());
    // The expected fields are one item's fields written twice in full. For a package that makes
    // eight entries, with the second Package.Namespace in fifth place, so faults grouped by field
    // instead of by item would fail.
    std::vector<std::string> two = r.item_fields;
    two.insert(two.end(), r.item_fields.begin(), r.item_fields.end());
    EXPECT_EQ(Fields(r.validate(2)), two);
  }
}

// Hostile sizes: megabyte names, label keys and topics are judged without a crash or a stall.
TEST(BadInputRulesTest, MegabyteFields) {
  const std::string huge(1 << 20, 'a');
  Function f;
  // Each megabyte field gives only one fault, for its length, because a run of "a" fits the label
  // pattern.
  f.Metadata = Meta(huge, huge);
  EXPECT_EQ(Fields(Validate(f)), (std::vector<std::string>{"Function.Name", "Function.Namespace"}));

  KubernetesWatchTriggerSpec k;
  k.Type = huge;
  k.Namespace = "default";
  k.FunctionReference = NameRef("hello");
  // The plain key sorts before the same key with "/x" after it. The first entry is too long in
  // both key and value, and the second fails only for its long prefix, since its empty value is
  // valid.
  k.LabelSelector = std::map<std::string, std::string>{{huge, huge}, {huge + "/x", ""}};
  EXPECT_EQ(Fields(Validate(k)),
            (std::vector<std::string>{"KubernetesWatchTriggerSpec.Type", "KubernetesWatchTriggerSpec.LabelSelector.Key",
                                      "KubernetesWatchTriggerSpec.LabelSelector.Value",
                                      "KubernetesWatchTriggerSpec.LabelSelector.Key"}));

  MessageQueueTriggerSpec m;
  m.FunctionReference = NameRef("hello");
  m.MessageQueueType = "kafka";
  m.Topic = huge;
  // Once set, the response topic is held to the same Kafka length limit as the topic, so both are
  // reported.
  m.ResponseTopic = huge;
  EXPECT_EQ(Fields(Validate(m)),
            (std::vector<std::string>{"MessageQueueTriggerSpec.Topic", "MessageQueueTriggerSpec.ResponseTopic"}));

  TimeTriggerSpec t;
  t.FunctionReference = NameRef("hello");
  // The first field is a number of 1048576 digits, far beyond any integer type, and the other four
  // are valid. It has to be refused as a bad cron spec and must not wrap round to a value in
  // range.
  t.Cron = std::string(1 << 20, '9') + " * * * *";
  EXPECT_EQ(Fields(Validate(t)), std::vector<std::string>{"TimeTriggerSpec.Cron"});
}

}  // namespace
}  // namespace vantrell::v1
