// Kubernetes' own records: their JSON forms, read and written back byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "k8s/apiextensions.h"
#include "k8s/meta.h"
#include "k8s/rbac.h"
#include "support/json_codec.h"

namespace vantrell::k8s {
namespace {

using support::DecodeJson;
using support::EncodeJson;

TEST(K8sRecords, EmptyFormsAreKubernetes) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {EncodeJson(ObjectMeta{}), R"({"creationTimestamp":null})"},
      {EncodeJson(ListMeta{}), R"({})"},
      {EncodeJson(RoleBinding{}), R"({"metadata":{"creationTimestamp":null},"roleRef":{"apiGroup":"","kind":"","name":""}})"},
      {EncodeJson(RoleBindingList{}), R"({"metadata":{},"items":null})"},
      {EncodeJson(DeleteOptions{.TypeMeta = {.Kind = "DeleteOptions", .APIVersion = "korvane.io/v1"}}),
       R"({"kind":"DeleteOptions","apiVersion":"korvane.io/v1"})"},
      {EncodeJson(Status{}), R"({"metadata":{}})"},
      {EncodeJson(WatchEvent{}), R"({"type":"","object":null})"},
      {EncodeJson(ListOptions{.TimeoutSeconds = 0}), R"({"timeoutSeconds":0})"},
      {EncodeJson(CustomResourceDefinition{}), R"({"metadata":{"creationTimestamp":null},"spec":null,"status":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Decoding a server's text and encoding it again gives the same bytes.
TEST(K8sRecords, ServerObjectsRoundTrip) {
  const std::string texts[] = {
      R"({"kind":"RoleBinding","apiVersion":"rbac.authorization.k8s.io/v1beta1","metadata":{"name":"package-getter-binding","namespace":"default","uid":"0b6f1c1e-1d2a-4c8e-9a51-7f1e3c2b9d10","resourceVersion":"4711","creationTimestamp":"2021-06-01T10:00:00Z","labels":{"app":"korvane","tier":"fn"},"ownerReferences":[{"apiVersion":"v1","kind":"Namespace","name":"default","uid":"u1","controller":true,"blockOwnerDeletion":false}],"finalizers":["f/x"],"managedFields":[{"manager":"kubectl-create","operation":"Update","apiVersion":"rbac.authorization.k8s.io/v1","time":"2021-06-01T10:00:00Z","fieldsType":"FieldsV1","fieldsV1":{"f:roleRef":{"f:apiGroup":{},"f:kind":{}},"f:subjects":{}}}]},"subjects":[{"kind":"ServiceAccount","name":"korvane-fetcher","namespace":"fn"}],"roleRef":{"apiGroup":"rbac.authorization.k8s.io","kind":"ClusterRole","name":"package-getter"}})",
      R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"rolebindings.rbac.authorization.k8s.io \"x\" not found","reason":"NotFound","details":{"name":"x","group":"rbac.authorization.k8s.io","kind":"rolebindings","causes":[{"reason":"FieldValueInvalid","message":"m","field":"f"}]},"code":404})",
      R"({"kind":"CustomResourceDefinition","apiVersion":"apiextensions.k8s.io/v1beta1","metadata":{"name":"functions.korvane.io","creationTimestamp":"2021-06-01T10:00:00Z","deletionTimestamp":"2021-06-02T10:00:00Z","deletionGracePeriodSeconds":0},"spec":{"group":"korvane.io","names":{"plural":"functions"},"versions":[{"name":"v1","served":true}]},"status":{"conditions":null,"storedVersions":["v1"]}})",
      R"({"type":"ADDED","object":{"kind":"Function","metadata":{"name":"a"}}})",
      R"({"metadata":{"resourceVersion":"9","continue":"tok","remainingItemCount":0},"items":[]})",
  };
  for (const auto& text : texts) {
    std::string got;
    if (text.find("\"RoleBinding\"") != std::string::npos) got = EncodeJson(*DecodeJson<RoleBinding>(text));
    else if (text.find("\"Status\"") != std::string::npos) got = EncodeJson(*DecodeJson<Status>(text));
    else if (text.find("CustomResourceDefinition") != std::string::npos)
      got = EncodeJson(*DecodeJson<CustomResourceDefinition>(text));
    else if (text.find("ADDED") != std::string::npos) got = EncodeJson(*DecodeJson<WatchEvent>(text));
    else got = EncodeJson(*DecodeJson<RoleBindingList>(text));
    EXPECT_EQ(got, text);
  }
}

}  // namespace
}  // namespace vantrell::k8s
