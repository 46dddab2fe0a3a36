// Object access: the object-kind view and the metadata views write into the object.
#include <gtest/gtest.h>

#include "pkg/apis/v1/types.h"

namespace vantrell::v1 {
namespace {

TEST(ObjectKind, ReadsGroupVersionKind) {
  struct Case {
    const char* api_version;
    const char* group;
    const char* version;
  };
  // Without a slash the whole text is the version. With one slash the parts before and after it
  // are group and version, and either may be empty, as in "/v1" and "g/". With two or more, as in
  // "a/b/c", both come back empty. The kind is unaffected in each case.
  const Case cases[] = {
      {"", "", ""},      {"/", "", ""},   {"v1", "", "v1"},  {"korvane.io/v1", "korvane.io", "v1"},
      {"a/b/c", "", ""}, {"a//", "", ""}, {"/v1", "", "v1"}, {"g/", "g", ""},
  };
  for (const auto& c : cases) {
    Function fn{.TypeMeta = {.Kind = "Function", .APIVersion = c.api_version}};
    k8s::GroupVersionKind gvk = fn.GetObjectKind().GroupVersionKind();
    EXPECT_EQ(gvk.Group, c.group) << c.api_version;
    EXPECT_EQ(gvk.Version, c.version) << c.api_version;
    EXPECT_EQ(gvk.Kind, "Function") << c.api_version;
  }
}

TEST(ObjectKind, SetsGroupVersionKind) {
  struct Case {
    k8s::GroupVersionKind gvk;
    const char* api_version;
  };
  // The slash depends on the group alone: an empty group gives just the version, while group "g"
  // with an empty version still gives "g/".
  const Case cases[] = {
      {{std::string(resourceGroup), "v1", "Function"}, "korvane.io/v1"},
      {{"", "v1", "Function"}, "v1"},
      {{"", "", ""}, ""},
      {{"g", "", "K"}, "g/"},
  };
  for (const auto& c : cases) {
    // Starts from stale values so that the all-empty case proves that old text is cleared.
    FunctionList list{.TypeMeta = {.Kind = "stale", .APIVersion = "stale/v0"}};
    list.GetObjectKind().SetGroupVersionKind(c.gvk);
    EXPECT_EQ(list.TypeMeta.APIVersion, c.api_version);
    EXPECT_EQ(list.TypeMeta.Kind, c.gvk.Kind);
  }
  // Through the generic object too.
  auto obj = Package{}.DeepCopyObject();
  // The object was copied from a temporary and owns its data, so it can be changed after that
  // temporary is gone.
  obj->GetObjectKind().SetGroupVersionKind({std::string(resourceGroup), "v1", "Package"});
  EXPECT_EQ(obj->As<Package>()->TypeMeta.APIVersion, "korvane.io/v1");
  EXPECT_EQ(obj->As<Package>()->TypeMeta.Kind, "Package");
}

TEST(MetadataViews, SettersChangeTheObject) {
  CanaryConfig cc;
  // The view is held by value but writes through to cc, so cc has to outlive it.
  auto meta = cc.GetObjectMeta();
  meta.SetNamespace("ns");
  meta.SetName("n");
  meta.SetLabels(std::map<std::string, std::string>{{"a", "b"}});
  meta.SetResourceVersion("3");
  EXPECT_EQ(cc.Metadata.Namespace, "ns");
  EXPECT_EQ(cc.Metadata.Name, "n");
  EXPECT_EQ(cc.Metadata.Labels->at("a"), "b");
  // Reading through the view returns what was just set.
  EXPECT_EQ(meta.GetResourceVersion(), "3");

  TimeTriggerList list;
  // The list view works the same way on the list's own metadata.
  auto lm = list.GetListMeta();
  lm.SetResourceVersion("42");
  lm.SetContinue("tok");
  lm.SetRemainingItemCount(7);
  EXPECT_EQ(list.Metadata.ResourceVersion, "42");
  EXPECT_EQ(list.Metadata.Continue, "tok");
  EXPECT_EQ(list.Metadata.RemainingItemCount, 7);
}

}  // namespace
}  // namespace vantrell::v1
