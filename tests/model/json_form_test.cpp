// The JSON form of the resource model: golden texts for the edge cases, reading rules, and a
// round trip of every kind and list.
#include <gtest/gtest.h>

#include <string>

#include "pkg/apis/v1/types.h"
#include "support/json_codec.h"

namespace vantrell::v1 {
namespace {

using support::DecodeJson;
using support::EncodeJson;

// Pins the JSON form of the resource records in both directions. Golden texts fix key order,
// omitted fields and escapes on writing; the reading tests fix how nulls, unknown keys and bad
// values are treated, down to the exact error text with its path. At the end, filled records and
// their lists go through encode, decode and encode again, and the two texts must agree. The text
// below is the base case: a default function still writes its strings, numbers and both lists,
// with null for the absent lists and the unset timestamp.
constexpr const char* kEmptyFunction =
    R"({"metadata":{"creationTimestamp":null},"spec":{"environment":{"namespace":"","name":""},"package":{"packageref":{"namespace":"","name":""}},"secrets":null,"configmaps":null,"resources":{},"InvokeStrategy":{"ExecutionStrategy":{"ExecutorType":"","MinScale":0,"MaxScale":0,"TargetCPUPercent":0},"StrategyType":""}}})";

TEST(JsonForm, GoldenTexts) {
  // Differs from the default function only in having both lists present, so the expected text has
  // [] where the default has null.
  Function with_empty_lists;
  with_empty_lists.Spec.Secrets.emplace();
  with_empty_lists.Spec.ConfigMaps.emplace();

  FunctionReference weights{.Type = std::string(FunctionReferenceTypeFunctionWeights)};
  // The map is optional and must be created before entries can be written through it.
  weights.FunctionWeights.emplace();
  (*weights.FunctionWeights)["zeta"] = 10;
  (*weights.FunctionWeights)["Alpha"] = 20;
  (*weights.FunctionWeights)["alpha"] = 70;

  // Four bytes with a NUL and a non-ASCII value show that the literal is binary data. The first
  // three, 68 69 00 in hex, become aGkA, and the lone ff becomes /w== with padding.
  Archive literal{.Type = std::string(ArchiveTypeLiteral), .Literal = std::vector<uint8_t>{'h', 'i', 0, 0xff}};
  // Present but empty, and still left out of the text, unlike an empty secrets list, which is
  // written as [].
  Archive empty_literal{.Literal = std::vector<uint8_t>{}};

  EnvironmentSpec env{.Version = 2, .Runtime = {.Image = "img"}, .Builder = {.Image = "b", .Command = "build"}};
  // Naming the container is enough to make it appear, and its empty resources object is then
  // written along with it.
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
       EncodeJson(CanaryConfigSpec{.Trigger = "t", .FunctionN = "new", .FunctionNminus1 = "old", .WeightIncrement = 5,
                                   .WeightIncrementDuration = "1m", .FailureThreshold = 3, .FailureType = "status-code"}),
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
  // A mismatch does not stop the loop, so one run shows each differing case by name.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(JsonForm, ReadingRules) {
  // Extra keys, keys differing only in case, null values.
  auto f = DecodeJson<Function>(
      R"({"extra":{"deep":[1,2,{"x":null}]},"metadata":{"name":"f","Namespace":"wrong"},"spec":{"secrets":null,"configmaps":[],"Secrets":[{"name":"x"}],"environment":null}})");
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->Metadata.Name, "f");
  // Keys match by exact case: the value under "Namespace" is skipped like any unknown key and does
  // not fill the namespace.
  EXPECT_EQ(f->Metadata.Namespace, "");
  // Two things are covered: null leaves the list absent, and the later "Secrets" key with one
  // entry does not fill it.
  EXPECT_FALSE(f->Spec.Secrets.has_value());
  // An empty array must give a present list, since writing the record back would otherwise turn []
  // into null.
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
  // Comparing the vector covers the length too, so the NUL in the middle must not cut the data
  // short.
  EXPECT_EQ(*a->Literal, (std::vector<uint8_t>{'h', 'i', 0, 0xff}));

  struct Bad {
    const char* text;
    const char* error;
  };
  // Each message is fixed in full, with the path to the value. List elements appear as an index,
  // as in secrets[0].name, and map entries by their key, as in labels.a. MinScale 1.5 is a number,
  // so it gets its own message instead of a type mismatch.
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
  // The $ is not in the base64 alphabet. The path must lead through the source archive to the
  // literal, showing that errors found while converting a string are located too.
  auto bad64 = DecodeJson<Package>(R"({"spec":{"source":{"literal":"a$=="}}})");
  ASSERT_FALSE(bad64);
  EXPECT_EQ(bad64.error().text(), "decoding JSON: spec.source.literal: illegal base64 data");
  // 2147483648 is one more than a signed 32-bit integer can hold. It must be refused instead of
  // wrapping to a negative port.
  auto range = DecodeJson<Environment>(R"({"spec":{"runtime":{"loadendpointport":2147483648}}})");
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().text(), "decoding JSON: spec.runtime.loadendpointport: integer out of range");
}

// Every kind and list, filled, survives decode(encode(x)) with the same text.
template <class T>
void ExpectRoundTrip(const T& v) {
  // Works on text, so the records need no equality operator. The ASSERT leaves only this helper,
  // and the calling test goes on with the next record.
  const std::string text = EncodeJson(v);
  auto back = DecodeJson<T>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(EncodeJson(*back), text);
}

// Fills labels and a timestamp as well as the names, so the round trips also cover metadata that a
// default record omits or writes as null.
k8s::ObjectMeta Meta(const char* name) {
  k8s::ObjectMeta m{.Name = name, .Namespace = "ns", .ResourceVersion = "12", .CreationTimestamp = {"2021-06-01T10:00:00Z"}};
  m.Labels = std::map<std::string, std::string>{{"app", "x"}};
  return m;
}

TEST(JsonForm, EveryKindRoundTrips) {
  Function fn{.Metadata = Meta("fn")};
  fn.Spec.Environment = {"ns", "env"};
  fn.Spec.Package = {.PackageRef = {"ns", "pkg", "7"}, .FunctionName = "main"};
  // The second secret has a different namespace so that the checks at the end can tell the entries
  // apart.
  fn.Spec.Secrets = std::vector<SecretReference>{{"ns", "s1"}, {"other", "s2"}};
  // Present but empty: it has to come back as [] and not as null for the texts to match.
  fn.Spec.ConfigMaps = std::vector<ConfigMapReference>{};
  fn.Spec.Resources.Limits = k8s::ResourceList{{"cpu", {"100m"}}, {"memory", {"1Gi"}}};
  fn.Spec.InvokeStrategy.ExecutionStrategy.ExecutorType = ExecutorTypeNewdeploy;
  fn.Spec.InvokeStrategy.ExecutionStrategy.MinScale = 1;
  fn.Spec.InvokeStrategy.ExecutionStrategy.MaxScale = 5;
  fn.Spec.InvokeStrategy.ExecutionStrategy.TargetCPUPercent = 80;
  fn.Spec.InvokeStrategy.StrategyType = StrategyTypeExecution;

  Environment env{.Metadata = Meta("env")};
  // The runtime values go by position: image, load port, load path, function port, container. If
  // the two integer ports changed places in the record, this would still compile and fill them the
  // wrong way round.
  env.Spec = {.Version = 2, .Runtime = {"rt", 8888, "/specialize", 8889, k8s::Container{.Name = "r"}},
              .Builder = {"b", "build", std::nullopt}, .DocumentationURL = "http://d", .AllowedFunctionsPerContainer = "single",
              .AllowAccessToExternalNetwork = true, .Poolsize = 3, .TerminationGracePeriod = 30, .KeepArchive = true};

  Package pkg{.Metadata = Meta("pkg")};
  // The two archives use the two forms, one pointing to a URL with a checksum and one carrying its
  // bytes inline.
  pkg.Spec = {.Environment = {"ns", "env"},
              .Source = {.Type = "url", .URL = "http://x", .Checksum = {"sha256", "abc"}},
              .Deployment = {.Type = "literal", .Literal = std::vector<uint8_t>{1, 2, 3}},
              .BuildCommand = "make"};
  // The line break in the log has to be escaped on writing and restored on reading.
  pkg.Status = {"succeeded", "log\nline"};

  HTTPTrigger http{.Metadata = Meta("h"),
                   .Spec = {"host", "/url", true, "GET", {.Type = "name", .Name = "fn"}}};
  KubernetesWatchTrigger watch{.Metadata = Meta("w"), .Spec = {.Namespace = "ns", .Type = "Service"}};
  watch.Spec.LabelSelector = std::map<std::string, std::string>{{"a", "b"}};
  TimeTrigger time{.Metadata = Meta("t"), .Spec = {"*/5 * * * *", {.Type = "name", .Name = "fn"}}};
  // The response topic is filled because an empty one is left out of the text and would not be
  // exercised.
  MessageQueueTrigger mq{.Metadata = Meta("m"),
                         .Spec = {.MessageQueueType = "kafka", .Topic = "in", .ResponseTopic = "out", .ErrorTopic = "err",
                                  .MaxRetries = 3, .ContentType = "application/json"}};
  Recorder rec{.Metadata = Meta("r"), .Spec = {"r", "fn", std::vector<std::string>{"t1"}, "1h", "none", true}};
  // By position, 10 is the weight increment and 5 the failure threshold; the golden text for the
  // canary keys shows the same order.
  CanaryConfig canary{.Metadata = Meta("c"), .Spec = {"t", "n", "n-1", 10, "1m", 5, "status-code"}, .Status = {"running"}};

  ExpectRoundTrip(fn);
  ExpectRoundTrip(env);
  ExpectRoundTrip(pkg);
  ExpectRoundTrip(http);
  ExpectRoundTrip(watch);
  ExpectRoundTrip(time);
  ExpectRoundTrip(mq);
  ExpectRoundTrip(rec);
  ExpectRoundTrip(canary);
  ExpectRoundTrip(FunctionList{.Items = std::vector<Function>{fn, fn}});
  ExpectRoundTrip(EnvironmentList{.Items = std::vector<Environment>{env}});
  ExpectRoundTrip(PackageList{.Items = std::vector<Package>{pkg}});
  ExpectRoundTrip(HTTPTriggerList{.Items = std::vector<HTTPTrigger>{http}});
  ExpectRoundTrip(KubernetesWatchTriggerList{.Items = std::vector<KubernetesWatchTrigger>{watch}});
  ExpectRoundTrip(TimeTriggerList{.Items = std::vector<TimeTrigger>{time}});
  ExpectRoundTrip(MessageQueueTriggerList{.Items = std::vector<MessageQueueTrigger>{mq}});
  ExpectRoundTrip(RecorderList{.Metadata = {.ResourceVersion = "5"}, .Items = std::vector<Recorder>{rec}});
  // An empty but present list, so that the [] form is covered for lists of records too.
  ExpectRoundTrip(CanaryConfigList{.Items = std::vector<CanaryConfig>{}});

  // The decoded function holds what was encoded, not only the same text.
  auto back = DecodeJson<Function>(EncodeJson(fn));
  ASSERT_TRUE(back);
  // The size must be settled first, as the next line reads the second element.
  ASSERT_EQ(back->Spec.Secrets->size(), 2u);
  EXPECT_EQ((*back->Spec.Secrets)[1].Namespace, "other");
  // The quantity keeps its text as written, 1Gi, instead of a number worked out from it.
  EXPECT_EQ(back->Spec.Resources.Limits->at("memory").Text, "1Gi");
  EXPECT_EQ(back->Spec.InvokeStrategy.ExecutionStrategy.TargetCPUPercent, 80);
}

}  // namespace
}  // namespace vantrell::v1
