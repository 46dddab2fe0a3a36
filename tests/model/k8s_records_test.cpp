// Kubernetes' own records: their JSON forms, read and written back byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "k8s/apiextensions.h"
#include "k8s/core.h"
#include "k8s/meta.h"
#include "k8s/rbac.h"
#include "support/json/encode.h"

namespace vantrell::k8s {
namespace {

using support::DecodeJson;
using support::EncodeJson;

// Default records show which fields are written even when unset. ObjectMeta always has its
// creation time, as null, while ListMeta shrinks to empty braces.
TEST(K8sRecords, EmptyFormsAreKubernetes) {
  struct Case {
    std::string got, want;
  };
  // A role binding writes its roleRef with empty strings but leaves out absent subjects, whereas
  // its list writes absent items as null. A timeout explicitly set to 0 is written, so the field
  // tells zero from unset. The custom resource's spec and status and the watch event's object
  // become null when they hold nothing.
  const Case cases[] = {
      {EncodeJson(ObjectMeta{}), R"({"creationTimestamp":null})"},
      {EncodeJson(ListMeta{}), R"({})"},
      {EncodeJson(RoleBinding{}),
       R"({"metadata":{"creationTimestamp":null},"roleRef":{"apiGroup":"","kind":"","name":""}})"},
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
  // The result is compared byte for byte, so each text must have its keys in the order the encoder
  // uses and no spaces. The texts aim at values that are easily lost: explicit false and 0, an
  // empty items list, escaped quotes in a message, and nested JSON such as fieldsV1 or a watch
  // event's object, whose inner keys must survive untouched.
  const std::string texts[] = {
      R"({"kind":"RoleBinding","apiVersion":"rbac.authorization.k8s.io/v1beta1","metadata":{"name":"package-getter-binding","namespace":"default","uid":"0b6f1c1e-1d2a-4c8e-9a51-7f1e3c2b9d10","resourceVersion":"4711","creationTimestamp":"2021-06-01T10:00:00Z","labels":{"app":"korvane","tier":"fn"},"ownerReferences":[{"apiVersion":"v1","kind":"Namespace","name":"default","uid":"u1","controller":true,"blockOwnerDeletion":false}],"finalizers":["f/x"],"managedFields":[{"manager":"kubectl-create","operation":"Update","apiVersion":"rbac.authorization.k8s.io/v1","time":"2021-06-01T10:00:00Z","fieldsType":"FieldsV1","fieldsV1":{"f:roleRef":{"f:apiGroup":{},"f:kind":{}},"f:subjects":{}}}]},"subjects":[{"kind":"ServiceAccount","name":"korvane-fetcher","namespace":"fn"}],"roleRef":{"apiGroup":"rbac.authorization.k8s.io","kind":"ClusterRole","name":"package-getter"}})",
      R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"rolebindings.rbac.authorization.k8s.io \"x\" not found","reason":"NotFound","details":{"name":"x","group":"rbac.authorization.k8s.io","kind":"rolebindings","causes":[{"reason":"FieldValueInvalid","message":"m","field":"f"}]},"code":404})",
      R"({"kind":"CustomResourceDefinition","apiVersion":"apiextensions.k8s.io/v1beta1","metadata":{"name":"functions.korvane.io","creationTimestamp":"2021-06-01T10:00:00Z","deletionTimestamp":"2021-06-02T10:00:00Z","deletionGracePeriodSeconds":0},"spec":{"group":"korvane.io","names":{"plural":"functions"},"versions":[{"name":"v1","served":true}]},"status":{"conditions":null,"storedVersions":["v1"]}})",
      R"({"type":"ADDED","object":{"kind":"Function","metadata":{"name":"a"}}})",
      R"({"metadata":{"resourceVersion":"9","continue":"tok","remainingItemCount":0},"items":[]})",
  };
  for (const auto& text : texts) {
    std::string got;
    // The record type is chosen by searching the text, case-sensitively and with the quotes as
    // part of the pattern. So the lower-case "status" key of the custom resource does not match
    // "Status", nor does "rolebindings" match "RoleBinding". The last text names no kind and falls
    // through to the list type. A new text must not contain a marker tested earlier than its own.
    if (text.find("\"RoleBinding\"") != std::string::npos) got = EncodeJson(*DecodeJson<RoleBinding>(text));
    else if (text.find("\"Status\"") != std::string::npos) got = EncodeJson(*DecodeJson<Status>(text));
    else if (text.find("CustomResourceDefinition") != std::string::npos)
      got = EncodeJson(*DecodeJson<CustomResourceDefinition>(text));
    else if (text.find("ADDED") != std::string::npos) got = EncodeJson(*DecodeJson<WatchEvent>(text));
    else got = EncodeJson(*DecodeJson<RoleBindingList>(text));
    EXPECT_EQ(got, text);
  }
}

// A container as a server writes it, with probes, lifecycle hooks, a security context,
// environment sources and quantities in several spellings.
TEST(K8sRecords, ContainerRoundTrips) {
  const std::string text =
      R"({"name":"runtime","image":"korvane/node-env:1.2","command":["/bin/sh","-c"],"args":["run"],"workingDir":"/app",)"
      R"("ports":[{"name":"http","containerPort":8888,"protocol":"TCP"},{"hostPort":80,"containerPort":0,"hostIP":"0.0.0.0"}],)"
      R"("envFrom":[{"prefix":"P_","configMapRef":{"name":"cm","optional":true}},{"secretRef":{"name":"sec"}}],)"
      R"("env":[{"name":"A","value":"x\u003cy"},{"name":"B","valueFrom":{"fieldRef":{"apiVersion":"v1","fieldPath":"metadata.name"}}},)"
      R"({"name":"C","valueFrom":{"resourceFieldRef":{"containerName":"runtime","resource":"limits.memory","divisor":"1Mi"}}},)"
      R"({"name":"D","valueFrom":{"resourceFieldRef":{"resource":"limits.cpu","divisor":"0"}}},)"
      R"({"name":"E","valueFrom":{"configMapKeyRef":{"name":"cm","key":"k"}}},{"name":"F","valueFrom":{"secretKeyRef":{"name":"s","key":"k","optional":false}}}],)"
      R"("resources":{"limits":{"cpu":"500m","memory":"1Gi"},"requests":{"cpu":"100m","ephemeral-storage":"1e3","memory":"128974848"}},)"
      R"("volumeMounts":[{"name":"v","readOnly":true,"mountPath":"/v","subPath":"s","mountPropagation":"HostToContainer"},{"name":"w","mountPath":"/w","subPathExpr":"pods/x"}],)"
      R"("volumeDevices":[{"name":"d","devicePath":"/dev/xvda"}],)"
      R"("livenessProbe":{"httpGet":{"path":"/healthz","port":8888,"host":"h","scheme":"HTTP","httpHeaders":[{"name":"X","value":"1"}]},"initialDelaySeconds":1,"timeoutSeconds":1,"periodSeconds":10,"successThreshold":1,"failureThreshold":3,"terminationGracePeriodSeconds":30},)"
      R"("readinessProbe":{"tcpSocket":{"port":"http"},"timeoutSeconds":2},)"
      R"("startupProbe":{"exec":{"command":["cat","/tmp/ready"]},"failureThreshold":30},)"
      R"("lifecycle":{"postStart":{"exec":{"command":["true"]}},"preStop":{"httpGet":{"path":"/stop","port":0}}},)"
      R"("terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File","imagePullPolicy":"IfNotPresent",)"
      R"("securityContext":{"capabilities":{"add":["NET_ADMIN"],"drop":["ALL"]},"privileged":false,"seLinuxOptions":{"user":"u","role":"r","type":"t","level":"s0"},)"
      R"("windowsOptions":{"gmsaCredentialSpecName":"n","gmsaCredentialSpec":"","runAsUserName":"ContainerUser"},"runAsUser":1000,"runAsGroup":0,)"
      R"("runAsNonRoot":true,"readOnlyRootFilesystem":true,"allowPrivilegeEscalation":false,"procMount":"Default",)"
      R"("seccompProfile":{"type":"Localhost","localhostProfile":"p.json"}},"stdin":true,"stdinOnce":true,"tty":true})";
  auto c = support::DecodeJson<Container>(text);
  // Stops here with the decoder's message, since everything below dereferences the result.
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(support::EncodeJson(*c), text);
  // A port may be a name or a number: the JSON string "http" lands in StrVal, the number 8888 of
  // the next check in IntVal. The JSON has no handler key; tcpSocket stands directly in the probe
  // although the C++ record nests it.
  EXPECT_EQ(c->ReadinessProbe->Handler.TCPSocket->Port.StrVal, "http");
  EXPECT_EQ(c->LivenessProbe->Handler.HTTPGet->Port.IntVal, 8888);
  // An explicit false and, below, an explicit group 0 must arrive as values; the text comparison
  // has already shown that they are written back.
  EXPECT_EQ(c->SecurityContext->Privileged, false);
  EXPECT_EQ(c->SecurityContext->RunAsGroup, 0);
  // The name lies in a nested C++ record but stands beside "optional" in the JSON, so this checks
  // that the nested record is filled from the outer object's keys.
  EXPECT_EQ((*c->EnvFrom)[0].ConfigMapRef->LocalObjectReference.Name, "cm");

  // Bare numbers are read as quantities and written in canonical form; the empty container is
  // Kubernetes' own.
  auto q = support::DecodeJson<ResourceRequirements>(R"({"limits":{"cpu":1,"memory":0.5}})");
  // The quantities in this input are bare JSON numbers, without quotes.
  ASSERT_TRUE(q);
  // Output always uses strings: 1 becomes "1", and 0.5, which has no whole form, becomes 500
  // thousandths, "500m".
  EXPECT_EQ(support::EncodeJson(*q), R"({"limits":{"cpu":"1","memory":"500m"}})");
  // The name and the resources are written even when empty; the container's other fields
  // disappear.
  EXPECT_EQ(support::EncodeJson(Container{}), R"({"name":"","resources":{}})");
  // An unset divisor is a zero quantity and is written as "0" rather than left out.
  EXPECT_EQ(support::EncodeJson(ResourceFieldSelector{}), R"({"resource":"","divisor":"0"})");
}

}  // namespace
}  // namespace vantrell::k8s
