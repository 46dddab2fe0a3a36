// The JSON form of the resource model: golden texts for the edge cases of writing.
#include <gtest/gtest.h>

#include <string>

#include "pkg/apis/v1/types.h"
#include "support/json/encode.h"

namespace vantrell::v1 {
namespace {

using support::EncodeJson;

// Absent lists are written as null and an unset creation time as null, while empty nested records
// keep their braces. The unset kind, apiVersion and metadata name leave no key at all.
constexpr const char* kEmptyFunction =
    R"({"metadata":{"creationTimestamp":null},"spec":{"environment":{"namespace":"","name":""},"package":{"packageref":{"namespace":"","name":""}},"secrets":null,"configmaps":null,"resources":{},"InvokeStrategy":{"ExecutionStrategy":{"ExecutorType":"","MinScale":0,"MaxScale":0,"TargetCPUPercent":0},"StrategyType":""}}})";

TEST(JsonForm, GoldenTexts) {
  // Same as the empty function except that both lists are present, so the expected text has []
  // where the constant above has null.
  Function with_empty_lists;
  with_empty_lists.Spec.Secrets.emplace();
  with_empty_lists.Spec.ConfigMaps.emplace();

  // The keys go in as zeta, Alpha, alpha and must come out in byte order. Upper case sorts before
  // lower case, which gives Alpha, alpha, zeta.
  FunctionReference weights{.Type = std::string(FunctionReferenceTypeFunctionWeights)};
  weights.FunctionWeights.emplace();
  (*weights.FunctionWeights)["zeta"] = 10;
  (*weights.FunctionWeights)["Alpha"] = 20;
  (*weights.FunctionWeights)["alpha"] = 70;

  // Four bytes make two base64 groups: 0x68 0x69 0x00 gives aGkA, and the lone 0xff gives /w with
  // two padding signs. The zero byte in the middle shows that the length comes from the vector and
  // not from a terminator.
  Archive literal{.Type = std::string(ArchiveTypeLiteral), .Literal = std::vector<uint8_t>{'h', 'i', 0, 0xff}};
  // Present but without bytes. Unlike the function's lists, this field is left out when empty, so
  // the text equals that of a default archive.
  Archive empty_literal{.Literal = std::vector<uint8_t>{}};

  // Fills the optional builder fields and the container, which the default environment case must
  // leave out. Ports and paths stay unset here to show that zeros and empty strings in the runtime
  // are still written.
  EnvironmentSpec env{.Version = 2, .Runtime = {.Image = "img"}, .Builder = {.Image = "b", .Command = "build"}};
  env.Runtime.Container = k8s::Container{.Name = "c"};

  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"empty function", EncodeJson(Function{}), kEmptyFunction},
      {"present empty lists", EncodeJson(with_empty_lists.Spec),
       R"({"environment":{"namespace":"","name":""},"package":{"packageref":{"namespace":"","name":""}},"secrets":[],"configmaps":[],"resources":{},"InvokeStrategy":{"ExecutionStrategy":{"ExecutorType":"","MinScale":0,"MaxScale":0,"TargetCPUPercent":0},"StrategyType":""}})"},
      {"environment spec omissions", EncodeJson(EnvironmentSpec{}),
       R"({"version":0,"runtime":{"image":"","loadendpointport":0,"loadendpointpath":"","functionendpointport":0},"builder":{},"resources":{},"TerminationGracePeriod":0,"keeparchive":false})"},
      {"environment spec filled", EncodeJson(env),
       R"({"version":2,"runtime":{"image":"img","loadendpointport":0,"loadendpointpath":"","functionendpointport":0,"container":{"name":"c","resources":{}}},"builder":{"image":"b","command":"build"},"resources":{},"TerminationGracePeriod":0,"keeparchive":false})"},
      {"empty package", EncodeJson(Package{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"environment":{"namespace":"","name":""},"source":{"checksum":{}},"deployment":{"checksum":{}}},"status":{}})"},
      {"empty archive", EncodeJson(Archive{}), R"({"checksum":{}})"},
      {"literal", EncodeJson(literal), R"({"type":"literal","literal":"aGkA/w==","checksum":{}})"},
      {"empty literal", EncodeJson(empty_literal), R"({"checksum":{}})"},
      {"sorted weights", EncodeJson(weights),
       R"({"type":"function-weights","name":"","functionweights":{"Alpha":20,"alpha":70,"zeta":10}})"},
      {"time trigger nesting",
       EncodeJson(TimeTriggerSpec{.Cron = "@every 1m", .FunctionReference = {.Type = "name", .Name = "f"}}),
       R"({"cron":"@every 1m","functionref":{"type":"name","name":"f","functionweights":null}})"},
      {"canary keys",
       EncodeJson(CanaryConfigSpec{.Trigger = "t",
                                   .FunctionN = "new",
                                   .FunctionNminus1 = "old",
                                   .WeightIncrement = 5,
                                   .WeightIncrementDuration = "1m",
                                   .FailureThreshold = 3,
                                   .FailureType = "status-code"}),
       R"({"trigger":"t","funcn":"new","funcn-1":"old","weightincrement":5,"duration":"1m","failurethreshold":3,"failureType":"status-code"})"},
      {"message queue resp topic omitted", EncodeJson(MessageQueueTriggerSpec{.Topic = "a<b"}),
       R"({"functionref":{"type":"","name":"","functionweights":null},"messageQueueType":"","topic":"a\u003cb","errorTopic":"","maxRetries":0,"contentType":""})"},
      {"recorder", EncodeJson(RecorderSpec{.Triggers = std::vector<std::string>{"b", "a"}, .Enabled = true}),
       R"({"name":"","function":"","triggers":["b","a"],"retentionPolicy":"","evictionPolicy":"","enabled":true})"},
      {"kind and apiVersion first",
       EncodeJson(Recorder{.TypeMeta = {.Kind = "Recorder", .APIVersion = std::string(SchemeGroupVersion)},
                           .Metadata = {.Name = "r", .Namespace = "ns"}}),
       R"({"kind":"Recorder","apiVersion":"korvane.io/v1","metadata":{"name":"r","namespace":"ns","creationTimestamp":null},"spec":{"name":"","function":"","triggers":null,"retentionPolicy":"","evictionPolicy":"","enabled":false}})"},
      {"empty list", EncodeJson(FunctionList{}), R"({"metadata":{},"items":null})"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong form, each with
  // its case name.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
}  // namespace vantrell::v1
