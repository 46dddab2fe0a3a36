// The JSON form of the resource model: a round trip of every kind and list.
#include <gtest/gtest.h>

#include <string>

#include "pkg/apis/v1/types.h"
#include "support/json/encode.h"

namespace vantrell::v1 {
namespace {

using support::DecodeJson;
using support::EncodeJson;

// Every kind and list, filled, survives decode(encode(x)) with the same text.
template <class T>
void ExpectRoundTrip(const T& v) {
  // Comparing texts needs no equality operator on the records. A field lost in reading shows up
  // only if it was written with a value other than its default, which is why the records below are
  // filled so fully.
  const std::string text = EncodeJson(v);
  auto back = DecodeJson<T>(text);
  // A failed ASSERT returns from this helper only, before the result is dereferenced; the calling
  // test goes on with the next kind.
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(EncodeJson(*back), text);
}

// Builds a new value on each call. The creation time is set because an unset one is written as
// null and would not exercise time parsing.
k8s::ObjectMeta Meta(const char* name) {
  k8s::ObjectMeta m{.Name = name,
                    .Namespace = "ns",
                    .ResourceVersion = "12",
                    .CreationTimestamp = k8s::Time::MustParse("2021-06-01T10:00:00Z")};
  m.Labels = std::map<std::string, std::string>{{"app", "x"}};
  return m;
}

TEST(JsonForm, EveryKindRoundTrips) {
  Function fn{.Metadata = Meta("fn")};
  fn.Spec.Environment = {"ns", "env"};
  fn.Spec.Package = {.PackageRef = {"ns", "pkg", "7"}, .FunctionName = "main"};
  fn.Spec.Secrets = std::vector<SecretReference>{{"ns", "s1"}, {"other", "s2"}};
  // Present but empty: it is written as [] and must come back that way, since an absent list would
  // be written as null.
  fn.Spec.ConfigMaps = std::vector<ConfigMapReference>{};
  // Both amounts are already in canonical form, one decimal and one binary, so their texts do not
  // change on the way.
  fn.Spec.Resources.Limits = k8s::ResourceList{{"cpu", k8s::Quantity::MustParse("100m")},
                                               {"memory", k8s::Quantity::MustParse("1Gi")}};
  fn.Spec.InvokeStrategy.ExecutionStrategy.ExecutorType = ExecutorTypeNewdeploy;
  fn.Spec.InvokeStrategy.ExecutionStrategy.MinScale = 1;
  fn.Spec.InvokeStrategy.ExecutionStrategy.MaxScale = 5;
  fn.Spec.InvokeStrategy.ExecutionStrategy.TargetCPUPercent = 80;
  fn.Spec.InvokeStrategy.StrategyType = StrategyTypeExecution;

  Environment env{.Metadata = Meta("env")};
  // The runtime and builder values are given by position and so depend on the order of the
  // members. Swapping two members of the same type, such as the two ports, would move the values
  // without a compile error, and the round trip would still pass.
  env.Spec = {.Version = 2,
              .Runtime = {"rt", 8888, "/specialize", 8889, k8s::Container{.Name = "r"}},
              .Builder = {"b", "build", std::nullopt},
              .DocumentationURL = "http://d",
              .AllowedFunctionsPerContainer = "single",
              .AllowAccessToExternalNetwork = true,
              .Poolsize = 3,
              .TerminationGracePeriod = 30,
              .KeepArchive = true};

  Package pkg{.Metadata = Meta("pkg")};
  // The two archives take different shapes: the source has a URL and a checksum, the deployment
  // carries bytes. 1, 2, 3 fill one base64 group exactly and become AQID without padding.
  pkg.Spec = {.Environment = {"ns", "env"},
              .Source = {.Type = "url", .URL = "http://x", .Checksum = {"sha256", "abc"}},
              .Deployment = {.Type = "literal", .Literal = std::vector<uint8_t>{1, 2, 3}},
              .BuildCommand = "make"};
  // The line break has to be escaped in the JSON string and read back as a single character.
  pkg.Status = {"succeeded", "log\nline"};

  HTTPTrigger http{.Metadata = Meta("h"), .Spec = {"host", "/url", true, "GET", {.Type = "name", .Name = "fn"}}};
  // The function reference stays at its defaults here, so its empty strings and null weights make
  // the trip as well.
  KubernetesWatchTrigger watch{.Metadata = Meta("w"), .Spec = {.Namespace = "ns", .Type = "Service"}};
  watch.Spec.LabelSelector = std::map<std::string, std::string>{{"a", "b"}};
  TimeTrigger time{.Metadata = Meta("t"), .Spec = {"*/5 * * * *", {.Type = "name", .Name = "fn"}}};
  // The response topic is left out of the text when empty, so it needs a value to be tested at
  // all.
  MessageQueueTrigger mq{.Metadata = Meta("m"),
                         .Spec = {.MessageQueueType = "kafka",
                                  .Topic = "in",
                                  .ResponseTopic = "out",
                                  .ErrorTopic = "err",
                                  .MaxRetries = 3,
                                  .ContentType = "application/json"}};
  Recorder rec{.Metadata = Meta("r"), .Spec = {"r", "fn", std::vector<std::string>{"t1"}, "1h", "none", true}};
  CanaryConfig canary{.Metadata = Meta("c"),
                      .Spec = {"t", "n", "n-1", 10, "1m", 5, "status-code"},
                      .Status = {"running"}};

  ExpectRoundTrip(fn);
  ExpectRoundTrip(env);
  ExpectRoundTrip(pkg);
  ExpectRoundTrip(http);
  ExpectRoundTrip(watch);
  ExpectRoundTrip(time);
  ExpectRoundTrip(mq);
  ExpectRoundTrip(rec);
  ExpectRoundTrip(canary);
  // Two items also cover the separator between elements and the appending of a second record.
  ExpectRoundTrip(FunctionList{.Items = std::vector<Function>{fn, fn}});
  ExpectRoundTrip(EnvironmentList{.Items = std::vector<Environment>{env}});
  ExpectRoundTrip(PackageList{.Items = std::vector<Package>{pkg}});
  ExpectRoundTrip(HTTPTriggerList{.Items = std::vector<HTTPTrigger>{http}});
  ExpectRoundTrip(KubernetesWatchTriggerList{.Items = std::vector<KubernetesWatchTrigger>{watch}});
  ExpectRoundTrip(TimeTriggerList{.Items = std::vector<TimeTrigger>{time}});
  ExpectRoundTrip(MessageQueueTriggerList{.Items = std::vector<MessageQueueTrigger>{mq}});
  ExpectRoundTrip(RecorderList{.Metadata = {.ResourceVersion = "5"}, .Items = std::vector<Recorder>{rec}});
  // A present list without items is written as [], in contrast to the null of a default list.
  ExpectRoundTrip(CanaryConfigList{.Items = std::vector<CanaryConfig>{}});

  // The decoded function holds what was encoded, not only the same text.
  auto back = DecodeJson<Function>(EncodeJson(fn));
  // Matching texts would not reveal an encoder and a decoder that mix up fields in the same way,
  // so a few values are compared with what was set above. The ASSERTs guard the dereference and
  // the index.
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Spec.Secrets->size(), 2u);
  EXPECT_EQ((*back->Spec.Secrets)[1].Namespace, "other");
  EXPECT_EQ(back->Spec.Resources.Limits->at("memory").String(), "1Gi");
  EXPECT_EQ(back->Spec.InvokeStrategy.ExecutionStrategy.TargetCPUPercent, 80);
}

}  // namespace
}  // namespace vantrell::v1
