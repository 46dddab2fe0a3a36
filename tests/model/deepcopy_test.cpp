// Deep copy: a copy shares no storage with its source, keeps absent apart from empty and
// allocates exactly.
#include <gtest/gtest.h>

#include <string>

#include "pkg/apis/v1/types.h"
#include "support/json/encode.h"

namespace vantrell::v1 {
namespace {

using support::EncodeJson;

// Fills three members that own heap storage (labels, secrets and resource requests), so a copy
// that shared any of them would show it. ConfigMaps stays absent. Tests below rely on the name
// "fn".
Function SampleFunction() {
  Function fn{.Metadata = {.Name = "fn", .Namespace = "ns"}};
  fn.Metadata.Labels = std::map<std::string, std::string>{{"app", "a"}};
  fn.Spec.Secrets = std::vector<SecretReference>{{"ns", "s1"}, {"ns", "s2"}};
  fn.Spec.Resources.Requests = k8s::ResourceList{{"cpu", k8s::Quantity::MustParse("100m")}};
  return fn;
}

TEST(DeepCopy, AbsentStaysAbsent) {
  // The pointer is typed because a bare nullptr would not tell the overloads which record type is
  // meant.
  const Function* none = nullptr;
  EXPECT_EQ(DeepCopy(none), nullptr);
  EXPECT_EQ(DeepCopyObject(none), nullptr);
  EXPECT_FALSE(DeepCopy(std::optional<Package>{}).has_value());

  Function absent;
  // The two functions differ only in Secrets: emplace() without arguments makes the list present
  // with no elements. The encoder writes null for absent and [] for present but empty, so the text
  // comparisons below see the difference too.
  Function empty;
  empty.Spec.Secrets.emplace();
  const Function copies[] = {DeepCopy(absent), DeepCopy(empty)};
  EXPECT_FALSE(copies[0].Spec.Secrets.has_value());
  ASSERT_TRUE(copies[1].Spec.Secrets.has_value());
  EXPECT_TRUE(copies[1].Spec.Secrets->empty());
  EXPECT_EQ(EncodeJson(copies[0]), EncodeJson(absent));
  EXPECT_EQ(EncodeJson(copies[1]), EncodeJson(empty));
}

TEST(DeepCopy, CopiesAreIndependent) {
  FunctionReference ref{.Type = "function-weights"};
  ref.FunctionWeights = std::map<std::string, int64_t>{{"a", 50}, {"b", 50}};
  KubernetesWatchTriggerSpec watch{.FunctionReference = ref};
  watch.LabelSelector = std::map<std::string, std::string>{{"k", "v"}};
  Archive archive{.Literal = std::vector<uint8_t>{1, 2, 3}};
  RecorderSpec recorder{.Triggers = std::vector<std::string>{"t1", "t2"}};
  EnvironmentSpec env;
  env.Runtime.Container = k8s::Container{.Name = "c", .Command = std::vector<std::string>{"run"}};
  Function fn = SampleFunction();
  FunctionList list{.Items = std::vector<Function>{fn, fn}};

  // Each case: make a copy, change one side, the other side keeps its text.
  struct Case {
    const char* name;
    std::function<std::pair<std::string, std::string>()> run;  // (before, after) of the untouched side
  };
  // Both texts are taken before anything changes. For the archive, the copy becomes 9,2,3 while
  // the source must stay 1,2,3; then the source becomes 1,2,7 while a second copy must stay 1,2,3.
  // The source comes in by reference, so it stays changed after the call.
  auto check = [](auto& source, auto mutate_copy, auto mutate_source) {
    auto copy = DeepCopy(source);
    const std::string source_text = EncodeJson(source);
    const std::string copy_text = EncodeJson(copy);
    EXPECT_EQ(copy_text, source_text);
    mutate_copy(copy);
    EXPECT_EQ(EncodeJson(source), source_text);
    // Proves that the change reaches the encoded text; without this, a change with no effect would
    // let the check above pass.
    EXPECT_NE(EncodeJson(copy), source_text);
    // The first copy is already altered, so the other direction needs a new one, taken before the
    // source changes.
    auto copy2 = DeepCopy(source);
    mutate_source(source);
    EXPECT_EQ(EncodeJson(copy2), copy_text);
  };
  check(ref, [](auto& c) { (*c.FunctionWeights)["a"] = 1; }, [](auto& s) { (*s.FunctionWeights)["b"] = 2; });
  // The two changes hit different maps: the copy's own selector and the weights nested inside the
  // source's function reference.
  check(
      watch, [](auto& c) { (*c.LabelSelector)["k"] = "w"; },
      [](auto& s) { (*s.FunctionReference.FunctionWeights)["z"] = 1; });
  check(archive, [](auto& c) { (*c.Literal)[0] = 9; }, [](auto& s) { (*s.Literal)[2] = 7; });
  check(recorder, [](auto& c) { (*c.Triggers)[1] = "x"; }, [](auto& s) { s.Triggers->push_back("y"); });
  // Reaches a string inside a vector inside an optional container, so every level on that path has
  // to be copied.
  check(
      env, [](auto& c) { c.Runtime.Container->Command->at(0) = "stop"; },
      [](auto& s) { s.Runtime.Container->Name = "d"; });
  check(fn, [](auto& c) { (*c.Metadata.Labels)["app"] = "b"; }, [](auto& s) { (*s.Spec.Secrets)[0].Name = "z"; });
  check(
      list, [](auto& c) { (*c.Items)[1].Metadata.Name = "other"; },
      [](auto& s) { (*s.Items)[0].Spec.Secrets->clear(); });
}

TEST(DeepCopy, ListItemsAndExactAllocation) {
  Function fn = SampleFunction();
  FunctionList list;
  list.Items.emplace();
  list.Items->reserve(64);  // the source has spare room; the copy must not
  for (int i = 0; i < 3; ++i) {
    fn.Metadata.Name = "fn" + std::to_string(i);
    list.Items->push_back(fn);
  }
  FunctionList copy = list.DeepCopy();
  ASSERT_EQ(copy.Items->size(), 3u);
  // The source's capacity is at least 64, so a copy that took over the reservation would fail
  // here.
  EXPECT_EQ(copy.Items->capacity(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*copy.Items)[i].Metadata.Name, "fn" + std::to_string(i));
    EXPECT_EQ(EncodeJson((*copy.Items)[i]), EncodeJson((*list.Items)[i]));
    // Equal text cannot reveal shared storage; different buffer addresses can.
    EXPECT_NE((*copy.Items)[i].Spec.Secrets->data(), (*list.Items)[i].Spec.Secrets->data());
  }
}

TEST(DeepCopy, IntoReplacesEverything) {
  Function target = SampleFunction();
  // Labels and ConfigMaps are set in the target but absent in the source, so merging instead of
  // replacing would leave them behind.
  target.Spec.ConfigMaps = std::vector<ConfigMapReference>(10);
  (*target.Metadata.Labels)["stale"] = "yes";
  Function source{.Metadata = {.Name = "src"}};
  source.Spec.Secrets = std::vector<SecretReference>{{"a", "b"}};
  source.DeepCopyInto(target);
  EXPECT_EQ(EncodeJson(target), EncodeJson(source));
  EXPECT_FALSE(target.Metadata.Labels.has_value());
  EXPECT_FALSE(target.Spec.ConfigMaps.has_value());
  // The target held two secrets before. Assigning one element into that old buffer would keep its
  // larger capacity, so 1 requires new storage.
  EXPECT_EQ(target.Spec.Secrets->capacity(), 1u);

  // The free form works for inner records too.
  Archive a{.Literal = std::vector<uint8_t>{}};
  // An empty literal is encoded like an absent one, so this case looks at the members directly
  // instead of comparing texts.
  Archive b{.URL = "u"};
  DeepCopyInto(a, b);
  ASSERT_TRUE(b.Literal.has_value());
  EXPECT_TRUE(b.Literal->empty());
  EXPECT_EQ(b.URL, "");
}

TEST(DeepCopy, DeepCopyObjectIsGeneric) {
  Function fn = SampleFunction();
  std::unique_ptr<k8s::Object> obj = fn.DeepCopyObject();
  ASSERT_NE(obj, nullptr);
  // The pointer refers into obj, which keeps ownership, so it is valid only while obj lives.
  // Asking for another kind gives null.
  Function* inside = obj->As<Function>();
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(obj->As<Package>(), nullptr);
  EXPECT_EQ(EncodeJson(*inside), EncodeJson(fn));
  inside->Metadata.Name = "changed";
  EXPECT_EQ(fn.Metadata.Name, "fn");
  // Copying through the generic object takes its present state, including the rename made through
  // the typed pointer.
  std::unique_ptr<k8s::Object> again = obj->DeepCopyObject();
  EXPECT_EQ(again->As<Function>()->Metadata.Name, "changed");
}

}  // namespace
}  // namespace vantrell::v1
