// One ladder of reading rules under every policy and both sources: good and bad items of every
// kind, made by putting values of every JSON type (and texts every leaf type refuses) in the
// place of each value of a filled item, give every reader the same acceptance and the same
// error text (tests/testutil/json_readers.h). And the reference check run on what the kept read
// keeps finds what it finds on the whole read of the same items.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/references.h"
#include "pkg/apis/v1/types.h"
#include "support/json/encode.h"
#include "tests/emulator/emulator.h"
#include "tests/testutil/json_readers.h"

namespace vantrell::crdtest {
namespace {

using emulator::Json;

k8s::ObjectMeta FilledMeta(const char* name) {
  k8s::ObjectMeta m{.Name = name,
                    .Namespace = "ns",
                    .ResourceVersion = "12",
                    .Generation = 3,
                    .CreationTimestamp = k8s::Time::MustParse("2021-06-01T10:00:00Z")};
  m.Labels = std::map<std::string, std::string>{{"app", "x"}};
  m.Annotations = std::map<std::string, std::string>{{"last-applied", R"({"kind":"Function","a\\b":1})"}};
  m.Finalizers = std::vector<std::string>{"f"};
  k8s::ManagedFieldsEntry mf;
  mf.Manager = "m";
  mf.Time = k8s::Time::MustParse("2021-06-01T10:00:00Z");
  mf.FieldsType = "FieldsV1";
  mf.FieldsV1 = support::RawJson{R"({"f:spec":{".":{}}})"};
  m.ManagedFields = std::vector<k8s::ManagedFieldsEntry>{mf};
  return m;
}

k8s::Container FilledContainer() {
  k8s::Container c{.Name = "r", .Image = "img"};
  c.Resources.Limits = k8s::ResourceList{{"cpu", k8s::Quantity::MustParse("500m")}};
  c.Resources.Requests = k8s::ResourceList{{"memory", k8s::Quantity::MustParse("128Mi")}};
  c.Ports = std::vector<k8s::ContainerPort>{{.ContainerPort = 80}};
  k8s::Probe probe;
  probe.Handler.HTTPGet = k8s::HTTPGetAction{.Path = "/", .Port = k8s::IntOrString::FromInt(8080)};
  probe.PeriodSeconds = 5;
  c.LivenessProbe = probe;
  c.Stdin = true;
  return c;
}

// One filled item of each kind, as its JSON text.
std::vector<std::pair<std::string, std::string>> FilledItems() {
  v1::Function fn{.Metadata = FilledMeta("fn")};
  fn.Spec.Environment = {"ns", "env"};
  fn.Spec.Package = {.PackageRef = {"ns", "pkg", "7"}, .FunctionName = "main"};
  fn.Spec.Secrets = std::vector<v1::SecretReference>{{"ns", "s1"}, {"other", "s2"}};
  fn.Spec.ConfigMaps = std::vector<v1::ConfigMapReference>{{"ns", "c"}};
  fn.Spec.Resources.Limits = k8s::ResourceList{{"cpu", k8s::Quantity::MustParse("100m")},
                                               {"memory", k8s::Quantity::MustParse("1Gi")}};
  fn.Spec.InvokeStrategy.ExecutionStrategy.ExecutorType = v1::ExecutorTypeNewdeploy;
  fn.Spec.InvokeStrategy.ExecutionStrategy.MinScale = 1;
  fn.Spec.InvokeStrategy.ExecutionStrategy.TargetCPUPercent = 80;
  fn.Spec.InvokeStrategy.StrategyType = v1::StrategyTypeExecution;

  v1::Environment env{.Metadata = FilledMeta("env")};
  env.Spec = {.Version = 2,
              .Runtime = {"rt", 8888, "/specialize", 8889, FilledContainer()},
              .Builder = {"b", "build", std::nullopt},
              .DocumentationURL = "http://d",
              .AllowedFunctionsPerContainer = "single",
              .AllowAccessToExternalNetwork = true,
              .Poolsize = 3,
              .TerminationGracePeriod = 30,
              .KeepArchive = true};
  v1::Package pkg{.Metadata = FilledMeta("pkg")};
  pkg.Spec = {.Environment = {"ns", "env"},
              .Source = {.Type = "url", .URL = "http://x", .Checksum = {"sha256", "abc"}},
              .Deployment = {.Type = "literal", .Literal = std::vector<uint8_t>{1, 2, 3}},
              .BuildCommand = "make"};
  pkg.Status = {"succeeded", "log\nline"};
  v1::HTTPTrigger http{.Metadata = FilledMeta("h"),
                       .Spec = {"host", "/url", true, "GET", {.Type = "name", .Name = "fn"}}};
  v1::KubernetesWatchTrigger watch{.Metadata = FilledMeta("w"), .Spec = {.Namespace = "ns", .Type = "Service"}};
  watch.Spec.LabelSelector = std::map<std::string, std::string>{{"a", "b"}};
  v1::TimeTrigger time{.Metadata = FilledMeta("t"), .Spec = {"*/5 * * * *", {.Type = "name", .Name = "fn"}}};
  v1::MessageQueueTrigger mq{.Metadata = FilledMeta("m"),
                             .Spec = {.MessageQueueType = "kafka",
                                      .Topic = "in",
                                      .ResponseTopic = "out",
                                      .ErrorTopic = "err",
                                      .MaxRetries = 3,
                                      .ContentType = "application/json"}};
  v1::Recorder rec{.Metadata = FilledMeta("r"),
                   .Spec = {"r", "fn", std::vector<std::string>{"t1"}, "1h", "none", true}};
  v1::CanaryConfig canary{.Metadata = FilledMeta("c"),
                          .Spec = {"t", "n", "n-1", 10, "1m", 5, "status-code"},
                          .Status = {"running"}};
  return {{"Function", support::EncodeJson(fn)},
          {"Environment", support::EncodeJson(env)},
          {"Package", support::EncodeJson(pkg)},
          {"HTTPTrigger", support::EncodeJson(http)},
          {"KubernetesWatchTrigger", support::EncodeJson(watch)},
          {"TimeTrigger", support::EncodeJson(time)},
          {"MessageQueueTrigger", support::EncodeJson(mq)},
          {"Recorder", support::EncodeJson(rec)},
          {"CanaryConfig", support::EncodeJson(canary)}};
}

// Values put in the place of each value: every JSON type, and texts that one leaf type or
// another refuses (an int32 out of range, a number beyond int64, a fraction, minus zero, an
// escaped or spaced quantity, bad Base64, a bad time, bad JSON, nesting past the cap).
std::vector<std::string> Replacements() {
  return {"null",
          R"("x")",
          R"("")",
          R"("1\u0030Mi")",
          R"("500m")",
          R"(" 1Gi ")",
          R"("5 cores")",
          R"("2021-06-01T10:00:00Z")",
          R"("AQID")",
          R"("!!")",
          R"("a\"b\\c")",
          "0",
          "-0",
          "7",
          "2147483648",
          "9223372036854775808",
          "-9223372036854775808",
          "1.5",
          "1e400",
          "0.5",
          "true",
          "{}",
          "[]",
          "[null]",
          R"({"a":1})",
          R"([{"name":"n","namespace":"o"}])",
          R"("\q")",
          "nul",
          "01",
          std::string(600, '[') + std::string(600, ']')};
}

// The JSON pointers of every value of `j` below the root.
void Pointers(const Json& j, const std::string& at, std::vector<std::string>& out) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string p = at + "/" + it.key();
      out.push_back(p);
      Pointers(it.value(), p, out);
    }
  } else if (j.is_array()) {
    for (size_t i = 0; i < j.size(); ++i) {
      const std::string p = at + "/" + std::to_string(i);
      out.push_back(p);
      Pointers(j[i], p, out);
    }
  }
}

// What differs between the readers of `text` as an item of T ("" when nothing does); `accepted`
// says whether the whole decode took it.
template <class T>
std::string Differ(const std::string& text, bool* accepted) {
  std::string padded = text;
  padded.reserve(text.size() + support::kJsonPadding);
  if (accepted) {
    T item{};
    *accepted = static_cast<bool>(support::DecodeJsonElementInto(padded, item, {"items", 0, 2}, true));
  }
  return testutil::ReadersDiffer<T>(padded);
}

std::string DifferFor(const std::string& kind, const std::string& text, bool* accepted = nullptr) {
  if (kind == "Function") return Differ<v1::Function>(text, accepted);
  if (kind == "Environment") return Differ<v1::Environment>(text, accepted);
  if (kind == "Package") return Differ<v1::Package>(text, accepted);
  if (kind == "HTTPTrigger") return Differ<v1::HTTPTrigger>(text, accepted);
  if (kind == "KubernetesWatchTrigger") return Differ<v1::KubernetesWatchTrigger>(text, accepted);
  if (kind == "TimeTrigger") return Differ<v1::TimeTrigger>(text, accepted);
  if (kind == "MessageQueueTrigger") return Differ<v1::MessageQueueTrigger>(text, accepted);
  if (kind == "Recorder") return Differ<v1::Recorder>(text, accepted);
  return Differ<v1::CanaryConfig>(text, accepted);
}

TEST(JsonPolicies, EveryReaderAcceptsAndFailsAsTheWholeDecode) {
  const std::string kMark = "\"@@replaced@@\"";
  const std::vector<std::string> whole_items = {
      "null",
      "[1]",
      "{}",
      "\"x\"",
      "5",
      R"({"metadata":{"name":"a","name":"b"},"metadata":null})",
      R"({"meta\u0064ata":{"n\u0061me":"x","namespace":"y"}})",
      R"({"metadata":{"name":"a"}} x)",
      std::string(600, '[') + std::string(600, ']'),
      R"({"spec":{"secrets":[null,{"namespace":"n"}],"secrets":null}})",
      R"({"spec":{"package":{"packageref":{"namespace":"p"}}},"spec":{"package":{"functionName":"f"}}})"};
  size_t texts = 0, accepted = 0;
  for (const auto& [kind, item] : FilledItems()) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(DifferFor(kind, item), "") << item;
    for (const std::string& text : whole_items) EXPECT_EQ(DifferFor(kind, text), "") << text;
    const Json filled = Json::parse(item);
    std::vector<std::string> pointers;
    Pointers(filled, "", pointers);
    for (const std::string& pointer : pointers) {
      for (const std::string& value : Replacements()) {
        Json mutated = filled;
        mutated[Json::json_pointer(pointer)] = "@@replaced@@";
        std::string text = mutated.dump();
        text.replace(text.find(kMark), kMark.size(), value);
        bool took = false;
        EXPECT_EQ(DifferFor(kind, text, &took), "") << pointer << " = " << value;
        ++texts;
        accepted += took ? 1 : 0;
      }
    }
  }
  // Both good and bad items were read (so that the table shows faults of either kind).
  EXPECT_GT(accepted, texts / 10);
  EXPECT_LT(accepted, texts - texts / 10);
}

// The reference check on each function of a list as the kept read keeps it and as the whole
// decode reads it: the same findings, in the same order.
TEST(JsonPolicies, ReferenceCheckFindsOnTheKeptReadWhatItFindsOnTheWholeRead) {
  const std::vector<std::string> items = {
      R"({"metadata":{"name":"a","namespace":"n"},"spec":{"secrets":[{"namespace":"n","name":"s"},{"namespace":"o","name":"t"}],"configmaps":[{"namespace":"","name":"c"}],"package":{"packageref":{"namespace":"p","name":"q"}}}})",
      R"({"metadata":{"name":"b","namespace":"n","labels":{"x":"y"}},"spec":{"package":{"packageref":{"namespace":"n","name":"q"},"functionName":"m"},"secrets":null}})",
      R"({"spec":{"secrets":[{"namespace":"z"}],"secrets":[{"namespace":"w","name":"last"}]},"metadata":{"namespace":"n","name":"c"}})",
      R"({"metadata":{"name":"d","namespace":"n\u0041"},"spec":{"package":{"packageref":{"namespace":"n\u0041"}},"package":{"functionName":"f"}}})",
      R"({"metadata":{"name":"e"},"spec":{"configmaps":[null,{"name":"x"}],"resources":{"limits":{"cpu":"1"}}}})",
      "null",
      "{}",
  };
  const auto findings = [](const v1::Function& fn) {
    std::vector<std::string> out;
    common::ForEachForeignReference(fn, fn.Metadata.Namespace, [&](const common::ForeignReference& ref) {
      out.push_back(common::ForeignReferenceMessage(fn.Metadata.Name, fn.Metadata.Namespace, ref) + " at " + ref.field);
    });
    return out;
  };
  v1::Function kept;  // reused from item to item, as the streamed list reuses its records
  size_t found = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i]);
    std::string text = items[i];
    text.reserve(text.size() + support::kJsonPadding);
    const support::JsonPlace place{"items", i, 2};
    v1::Function whole;
    ASSERT_TRUE(support::DecodeJsonElementInto(text, whole, place, true));
    ASSERT_TRUE(support::KeepJsonElementInto(std::string_view(text), kept, place, true));
    EXPECT_EQ(findings(kept), findings(whole));
    found += findings(whole).size();
  }
  EXPECT_GE(found, 5u);

  // The same items read a group at a time, as the streamed list reads those it keeps up with:
  // the group read is sure of the items before "null", each of the rest read alone.
  const testutil::ItemGroup group = testutil::GroupOf(items);
  std::vector<v1::Function> in_group(items.size());
  const size_t sure = support::KeepJsonElementsInto(group.view(), group.spans.data(), items.size(), in_group.data());
  EXPECT_EQ(sure, 5u);
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE("in a group: " + items[i]);
    std::string text = items[i];
    text.reserve(text.size() + support::kJsonPadding);
    const support::JsonPlace place{"items", i, 2};
    v1::Function whole;
    ASSERT_TRUE(support::DecodeJsonElementInto(text, whole, place, true));
    if (i >= sure) {
      ASSERT_TRUE(support::KeepJsonElementInto(std::string_view(text), in_group[i], place, true));
    }
    EXPECT_EQ(findings(in_group[i]), findings(whole));
  }
}

// A group is read only as far as the quick reading is sure, and only as the texts it was made
// of: an item it cannot tell of (a fraction where an integer goes: the reading of one item
// words that error) ends what it reads, and a count that is not the group's takes nothing.
TEST(JsonPolicies, AGroupIsReadAsFarAsTheQuickReadingIsSure) {
  const std::string good =
      R"({"metadata":{"name":"a","namespace":"n"},"spec":{"secrets":[{"namespace":"o","name":"s"}]}})";
  const std::string fraction =
      R"({"metadata":{"name":"b"},"spec":{"InvokeStrategy":{"ExecutionStrategy":{"MinScale":1.5}}}})";
  // A quantity is read as written, and this one is written with an escape.
  const std::string escaped = R"({"metadata":{"name":"c"},"spec":{"resources":{"limits":{"cpu":"1\u0030"}}}})";
  struct Case {
    std::vector<std::string> items;
    size_t count;
    size_t sure;
  };
  const std::vector<Case> cases = {
      {{good, good, good}, 3, 3}, {{good, fraction, good}, 3, 1}, {{good, escaped, good}, 3, 1},
      {{fraction, good}, 2, 0},   {{good, good, good}, 2, 0},     {{good, good}, 3, 0},
  };
  for (const Case& c : cases) {
    const testutil::ItemGroup group = testutil::GroupOf(c.items);
    SCOPED_TRACE(std::string(group.view()) + ", count " + std::to_string(c.count));
    std::vector<v1::Function> out(std::max(c.count, c.items.size()));
    EXPECT_EQ(support::KeepJsonElementsInto(group.view(), group.spans.data(), c.count, out.data()), c.sure);
    for (size_t i = 0; i < c.sure; ++i) {
      EXPECT_EQ(out[i].Metadata.Name, "a");
      EXPECT_EQ(out[i].Spec.Secrets->at(0).Namespace, "o");
    }
  }
  // Both are refused by the reading of one item, with the whole decode's error.
  for (const auto& [item, error] : {std::pair{fraction, "number is not an integer"}, std::pair{escaped, "quantit"}}) {
    std::string text = item;
    text.reserve(text.size() + support::kJsonPadding);
    v1::Function one;
    const auto read = support::KeepJsonElementInto(std::string_view(text), one, {"items", 1, 2}, true);
    ASSERT_FALSE(read) << item;
    EXPECT_NE(read.error().text().find(error), std::string::npos) << read.error().text();
  }
}

}  // namespace
}  // namespace vantrell::crdtest
