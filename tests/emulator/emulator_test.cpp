// The emulator against a real HTTPS client (libcurl): routes, Status bodies byte for byte,
// authentication, the unserved-v1beta1 mode, faults, watch and state.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/emulator/emulator.h"
#include "tests/emulator/test_client.h"

namespace vantrell::emulator {
namespace {

// The two role binding prefixes carry no trailing slash, so callers append "/namespaces/..." or
// "/clusterrolebindings/...". kCrdPath ends in one and takes the CRD's name directly.
const char kRbac[] = "/apis/rbac.authorization.k8s.io/v1beta1";
const char kRbacV1[] = "/apis/rbac.authorization.k8s.io/v1";
const char kCrdPath[] = "/apis/apiextensions.k8s.io/v1beta1/customresourcedefinitions/";
const char kFunctions[] = "/apis/korvane.io/v1/namespaces/default/functions";

// With with_subject false the "subjects" member is left out altogether, not set to an empty array.
// The JSON Patch case that adds to "/subjects/-" relies on this, since there is then no array to
// append to.
Json Binding(const std::string& name, const std::string& ns, bool with_subject) {
  Json rb = {{"kind", "RoleBinding"},
             {"apiVersion", "rbac.authorization.k8s.io/v1beta1"},
             {"metadata", {{"name", name}, {"namespace", ns}}}};
  // Json::array is spelled out so that the single subject stays a one-element list.
  if (with_subject) rb["subjects"] = Json::array({{{"kind", "ServiceAccount"}, {"name", "sa"}, {"namespace", ns}}});
  // apiGroup is sent empty so that RoleBindingCreateDefaultsAndJsonPatchAppends can see the server
  // fill it in.
  rb["roleRef"] = {{"apiGroup", ""}, {"kind", "ClusterRole"}, {"name", "role"}};
  return rb;
}

// The "app" label repeats the name, so a selector such as app=f2 picks exactly the object called
// f2.
Json Function(const std::string& name, const std::string& ns) {
  return {{"kind", "Function"},
          {"apiVersion", "korvane.io/v1"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", {{"app", name}}}}},
          {"spec", {{"environment", {{"name", "env"}, {"namespace", ns}}}}}};
}

// googletest builds a new fixture for each test, so stored objects, tokens, faults and the request
// log never carry over from one test to the next. Within a test they do build up, which is why the
// loops below reset what they depend on.
class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Functions and packages are routed only while their CRDs are stored, so the CRDs go in before
    // the first request.
    emu_.InstallKorvaneCrds();
    // A fatal failure in SetUp keeps the test body from running, so no test sends requests to a
    // server that did not start.
    ASSERT_TRUE(emu_.Start());
  }
  Emulator emu_;
};

// ---------------------------------------------------------------- Status bodies

struct StatusCase {
  const char* what;
  std::string method, target, body, content_type;
  long code;
  // Held without the final newline, which the loop adds before comparing.
  std::string expected_body;  // exact bytes
};

TEST_F(EmulatorTest, ErrorAnswersAreExactStatusBodies) {
  // Put stores an object directly, without an HTTP request, and returns an error text that is
  // empty on success. The cases below are all refused, so they can share these two bindings and do
  // not depend on their order.
  ASSERT_EQ(emu_.Put(Binding("taken", "ns1", true)), "");
  ASSERT_EQ(emu_.Put(Binding("empty", "ns1", false)), "");
  // In a JSON Pointer, "-" means the position after the last array element. On "empty" there is no
  // subjects array to extend, so the operation fails with 422.
  const std::string patch_add =
      R"([{"op":"add","path":"/subjects/-","value":{"kind":"ServiceAccount","name":"x","namespace":"y"}}])";
  // The shape of "details" varies with the error. An error about a named object gives its name,
  // group and plural resource; the validation error gives the singular kind RoleBinding plus
  // "causes"; a failed patch operation and an unknown version give an empty object; and the 415
  // has no "details" member at all.
  const std::vector<StatusCase> cases = {
      {"missing role binding", "GET", std::string(kRbac) + "/namespaces/ns1/rolebindings/x", "", "", 404,
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"rolebindings.rbac.authorization.k8s.io \"x\" not found","reason":"NotFound","details":{"name":"x","group":"rbac.authorization.k8s.io","kind":"rolebindings"},"code":404})"},
      {"missing CRD", "GET", std::string(kCrdPath) + "nope.korvane.io", "", "", 404,
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"customresourcedefinitions.apiextensions.k8s.io \"nope.korvane.io\" not found","reason":"NotFound","details":{"name":"nope.korvane.io","group":"apiextensions.k8s.io","kind":"customresourcedefinitions"},"code":404})"},
      {"create taken", "POST", std::string(kRbac) + "/namespaces/ns1/rolebindings",
       Binding("taken", "ns1", true).dump(), "application/json", 409,
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"rolebindings.rbac.authorization.k8s.io \"taken\" already exists","reason":"AlreadyExists","details":{"name":"taken","group":"rbac.authorization.k8s.io","kind":"rolebindings"},"code":409})"},
      {"add to missing subjects", "PATCH", std::string(kRbac) + "/namespaces/ns1/rolebindings/empty", patch_add,
       "application/json-patch+json", 422,
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"the server rejected our request due to an error in our request","reason":"Invalid","details":{},"code":422})"},
      {"strategic merge patch", "PATCH", std::string(kRbac) + "/namespaces/ns1/rolebindings/taken", "{}",
       "application/strategic-merge-patch+json", 415,
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"the body of the request was in an unknown format - accepted media types include: application/json-patch+json, application/merge-patch+json","reason":"UnsupportedMediaType","code":415})"},
      {"stale resourceVersion", "PUT", std::string(kRbac) + "/namespaces/ns1/rolebindings/taken",
       [] {
         Json b = Binding("taken", "ns1", true);
         // The version only has to differ from the one "taken" is stored with. A PUT that names
         // another version must be refused with 409 instead of overwriting the binding.
         b["metadata"]["resourceVersion"] = "1";
         return b.dump();
       }(),
       "application/json", 409,
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Operation cannot be fulfilled on rolebindings.rbac.authorization.k8s.io \"taken\": the object has been modified; please apply your changes to the latest version and try again","reason":"Conflict","details":{"name":"taken","group":"rbac.authorization.k8s.io","kind":"rolebindings"},"code":409})"},
      {"invalid subject", "POST", std::string(kRbac) + "/namespaces/ns1/rolebindings",
       R"({"metadata":{"name":"bad"},"subjects":[{"kind":"ServiceAccount","name":""}],"roleRef":{"kind":"ClusterRole","name":"r"}})",
       "application/json", 422,
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"RoleBinding.rbac.authorization.k8s.io \"bad\" is invalid: subjects[0].name: Required value","reason":"Invalid","details":{"name":"bad","group":"rbac.authorization.k8s.io","kind":"RoleBinding","causes":[{"reason":"FieldValueRequired","message":"Required value","field":"subjects[0].name"}]},"code":422})"},
      {"missing cluster role binding", "DELETE", std::string(kRbac) + "/clusterrolebindings/gone",
       R"({"kind":"DeleteOptions","apiVersion":"rbac.authorization.k8s.io/v1beta1"})", "application/json", 404,
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"clusterrolebindings.rbac.authorization.k8s.io \"gone\" not found","reason":"NotFound","details":{"name":"gone","group":"rbac.authorization.k8s.io","kind":"clusterrolebindings"},"code":404})"},
      {"unknown version of a served group", "GET", "/apis/rbac.authorization.k8s.io/v7/rolebindings", "", "", 404,
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"the server could not find the requested resource","reason":"NotFound","details":{},"code":404})"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    // This form of Send takes no credentials, yet the request passes authentication: the hold test
    // below sees such requests recorded as "admin". Calls built as an HttpCall set their auth
    // themselves.
    HttpAnswer a = Send(emu_, c.method, c.target, c.body, c.content_type);
    EXPECT_EQ(a.code, c.code);
    // The raw text is compared, not the parsed JSON, so a change in member order or spacing fails
    // here too.
    EXPECT_EQ(a.body, c.expected_body + "\n");
    EXPECT_EQ(a.content_type, "application/json");
  }
}

TEST_F(EmulatorTest, UnauthenticatedRequestsGet401WhateverThePath) {
  // A second token with its own user name shows that the identity follows from the token
  // presented, as the default one maps to "admin".
  emu_.AddToken("other-token", "other");
  struct Case {
    const char* what;
    ClientAuth auth;
    long code;
    std::string identity, kind;
  };
  // Refused rows expect an empty identity and kind, because the log must not attribute a request
  // to a user it did not accept.
  std::vector<Case> cases = {
      {"no credentials", {}, 401, "", ""},
      {"unknown token", {.token = "wrong"}, 401, "", ""},
      {"known token", {.token = "other-token"}, 200, "other", "token"},
      {"default token", {.token = emu_.default_token()}, 200, "admin", "token"},
      {"client certificate", {.cert = emu_.IssueClientCert("cert-user")}, 200, "cert-user", "certificate"},
      {"foreign certificate", {.cert = emu_.IssueForeignClientCert("intruder")}, 401, "", ""},
      {"basic, wrong password", {.basic = "basic-user:nope"}, 401, "", ""},
  };
  // The user is registered after the wrong-password row is built but before any request is sent.
  // That row therefore tests a known user with a bad password, not an unknown user.
  emu_.AddBasicUser("basic-user", "s3cret");
  cases.push_back({"basic", {.basic = "basic-user:s3cret"}, 200, "basic-user", "basic"});
  // One path is served and the other is not. A 401 on the second one, where an accepted caller
  // gets something else, shows that authentication is decided before routing.
  for (const char* path : {"/apis/korvane.io/v1/functions", "/no/such/path"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " " + path);
      // Empties the log so that the single entry expected below belongs to this call.
      emu_.ClearRequests();
      HttpCall call;
      call.target = path;
      call.auth = c.auth;
      HttpAnswer a = Send(emu_, call);
      // This holds for the foreign certificate as well: the connection is not broken off, and the
      // refusal arrives as an ordinary HTTP 401.
      ASSERT_EQ(a.curl_error, 0);
      if (c.code == 401) {
        EXPECT_EQ(a.code, 401);
        EXPECT_EQ(
            a.body,
            R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Unauthorized","reason":"Unauthorized","code":401})"
            "\n");
      } else {
        // A 200 in the table means "accepted" here, not the literal status, because the unknown
        // path cannot answer 200 even to a valid user.
        EXPECT_NE(a.code, 401);
      }
      std::vector<RecordedRequest> log = emu_.Requests();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].identity, c.identity);
      EXPECT_EQ(log[0].auth_kind, c.kind);
      // The log must record the status the client really received, for refusals and accepted
      // requests alike.
      EXPECT_EQ(log[0].status, a.code);
    }
  }
}

// ---------------------------------------------------------------- the main routes

TEST_F(EmulatorTest, CustomResourcesCreateGetListUpdateDelete) {
  // Create: 201, the server's fields filled, kind and apiVersion kept.
  HttpAnswer created = Send(emu_, "POST", kFunctions, Function("f1", "default").dump(), "application/json");
  ASSERT_EQ(created.code, 201) << created.body;
  // f1 keeps the server's form of the object, including its resourceVersion. It is the baseline
  // for the GET comparison and for the update and conflict further down.
  Json f1 = Json::parse(created.body);
  EXPECT_EQ(f1["kind"], "Function");
  EXPECT_EQ(f1["apiVersion"], "korvane.io/v1");
  for (const char* key : {"uid", "resourceVersion", "creationTimestamp"})
    EXPECT_TRUE(f1["metadata"][key].is_string()) << key;
  // f2 is put in another namespace, so the list across namespaces has two items while the one for
  // "default" has one.
  ASSERT_EQ(emu_.Put(Function("f2", "other")), "");

  HttpAnswer got = Send(emu_, "GET", std::string(kFunctions) + "/f1");
  ASSERT_EQ(got.code, 200);
  // Reading back must give the same fields as the create answer. Parsing ignores white space, so
  // the trailing newline needs its own check.
  EXPECT_EQ(Json::parse(got.body), f1);
  EXPECT_EQ(got.body.back(), '\n');

  struct ListCase {
    std::string target;
    std::vector<std::string> names;
  };
  // The selectors are URL-encoded: %3D is "=" and + is a space, so the queries read app=f2,
  // app!=f2 and app in (f1,f2). A namespace without objects gives 200 and an empty list, not 404.
  // With limit=1 the list stops after f1.
  const std::vector<ListCase> lists = {
      {"/apis/korvane.io/v1/functions", {"f1", "f2"}},
      {kFunctions, {"f1"}},
      {"/apis/korvane.io/v1/namespaces/nowhere/functions", {}},
      {"/apis/korvane.io/v1/functions?labelSelector=app%3Df2", {"f2"}},
      {"/apis/korvane.io/v1/functions?labelSelector=app!%3Df2", {"f1"}},
      {"/apis/korvane.io/v1/functions?labelSelector=app+in+(f1,f2)", {"f1", "f2"}},
      {"/apis/korvane.io/v1/functions?fieldSelector=metadata.name%3Df2", {"f2"}},
      {"/apis/korvane.io/v1/functions?limit=1", {"f1"}},
  };
  for (const ListCase& c : lists) {
    SCOPED_TRACE(c.target);
    HttpAnswer a = Send(emu_, "GET", c.target);
    ASSERT_EQ(a.code, 200) << a.body;
    Json list = Json::parse(a.body);
    EXPECT_EQ(list["kind"], "FunctionList");
    std::vector<std::string> names;
    for (const Json& item : list["items"]) names.push_back(item["metadata"]["name"]);
    // The vectors are compared in order, so f1 has to be listed before f2.
    EXPECT_EQ(names, c.names);
  }

  // Update: a stale resourceVersion conflicts, the current one is accepted.
  Json changed = f1;
  // changed still carries the resourceVersion from the create answer. The first PUT matches the
  // stored version and moves it on, so sending the very same body again is stale and gets 409.
  changed["spec"]["environment"]["name"] = "env2";
  HttpAnswer updated = Send(emu_, "PUT", std::string(kFunctions) + "/f1", changed.dump(), "application/json");
  ASSERT_EQ(updated.code, 200) << updated.body;
  EXPECT_NE(Json::parse(updated.body)["metadata"]["resourceVersion"], f1["metadata"]["resourceVersion"]);
  EXPECT_EQ(Send(emu_, "PUT", std::string(kFunctions) + "/f1", changed.dump(), "application/json").code, 409);
  EXPECT_EQ((*emu_.Get("korvane.io", "functions", "default", "f1"))["spec"]["environment"]["name"], "env2");

  HttpAnswer deleted = Send(emu_, "DELETE", std::string(kFunctions) + "/f1",
                            R"({"kind":"DeleteOptions","apiVersion":"korvane.io/v1"})", "application/json");
  EXPECT_EQ(deleted.code, 200);
  // The answer to a delete is a Status with "Success", not the deleted object.
  EXPECT_EQ(Json::parse(deleted.body)["status"], "Success");
  EXPECT_FALSE(emu_.Get("korvane.io", "functions", "default", "f1"));
  // This delete has no DeleteOptions body, and still gets the ordinary 404 for an object that is
  // already gone.
  EXPECT_EQ(Send(emu_, "DELETE", std::string(kFunctions) + "/f1").code, 404);
}

// A list asked for as metadata only (the first media type of Accept) has each item's metadata
// alone; asked for otherwise (another version first, or plain JSON), the items whole.
TEST_F(EmulatorTest, MetadataOnlyLists) {
  // A Secret suits this test because its "data" lies outside the metadata, so the absence of
  // "data" shows that the item was cut down.
  ASSERT_EQ(emu_.Put(Json::parse(R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"s","namespace":"ns1"},
      "data":{"key":"c2VjcmV0"}})")),
            "");
  // Also the exact Content-Type expected back. The second case asks with spaces after the
  // semicolons and must still be answered in this compact spelling.
  const std::string metadata = "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1";
  struct Case {
    std::string accept;
    bool metadata_only;
  };
  // The v1beta1 row offers no plain JSON as a fallback. It is still answered with 200 and the
  // whole SecretList, not refused as an unacceptable type.
  for (const Case& c :
       std::vector<Case>{{metadata + ",application/json", true},
                         {"application/json; as=PartialObjectMetadataList; g=meta.k8s.io; v=v1", true},
                         {"application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1beta1", false},
                         {"application/json," + metadata, false},
                         {"application/json, */*", false}}) {
    SCOPED_TRACE(c.accept);
    HttpCall call;
    call.target = "/api/v1/namespaces/ns1/secrets";
    call.auth.token = emu_.default_token();
    call.accept = c.accept;
    const HttpAnswer a = Send(emu_, call);
    ASSERT_EQ(a.code, 200) << a.body;
    const Json list = Json::parse(a.body);
    // list is const, and indexing a const object by a key it lacks is not allowed, so "items" is
    // checked before it is used.
    ASSERT_TRUE(list.is_object() && list.contains("items")) << a.body;
    ASSERT_EQ(list["items"].size(), 1u) << a.body;
    const Json& item = list["items"][0];
    EXPECT_EQ(item["metadata"]["name"], "s");
    if (c.metadata_only) {
      EXPECT_EQ(list["kind"], "PartialObjectMetadataList");
      EXPECT_EQ(list["apiVersion"], "meta.k8s.io/v1");
      EXPECT_EQ(item["kind"], "PartialObjectMetadata");
      EXPECT_FALSE(item.contains("data"));
      EXPECT_EQ(a.content_type, metadata);
    } else {
      EXPECT_EQ(list["kind"], "SecretList");
      EXPECT_EQ(item["data"]["key"], "c2VjcmV0");
    }
  }
}

TEST_F(EmulatorTest, CustomResourcesAreServedOnlyWhileTheirCrdExists) {
  // CRDs belong to no namespace, hence the empty third argument. Deleting the stored object is
  // enough to withdraw the route; no restart is needed.
  ASSERT_TRUE(emu_.Delete("apiextensions.k8s.io", "customresourcedefinitions", "", "packages.korvane.io"));
  HttpAnswer gone = Send(emu_, "GET", "/apis/korvane.io/v1/namespaces/default/packages");
  EXPECT_EQ(gone.code, 404);
  // A resource that is not routed gets this plain text, not a Status object, unlike the unknown
  // version of the role binding group in the first test. A client that parses each 404 as JSON
  // would fail on it.
  EXPECT_EQ(gone.body, "404 page not found\n");
  EXPECT_EQ(gone.content_type, "text/plain; charset=utf-8");
  // The other CRDs of the same group are not affected by the deletion.
  EXPECT_EQ(Send(emu_, "GET", kFunctions).code, 200);
  HttpAnswer crd = Send(emu_, "GET", std::string(kCrdPath) + "functions.korvane.io");
  ASSERT_EQ(crd.code, 200);
  EXPECT_EQ(Json::parse(crd.body)["apiVersion"], "apiextensions.k8s.io/v1beta1");
}

TEST_F(EmulatorTest, RoleBindingCreateDefaultsAndJsonPatchAppends) {
  // The body ends in a newline after the JSON, which the server has to accept.
  HttpAnswer created = Send(emu_, "POST", std::string(kRbac) + "/namespaces/ns1/rolebindings",
                            Binding("rb", "ns1", true).dump() + "\n", "application/json");
  ASSERT_EQ(created.code, 201) << created.body;
  Json rb = Json::parse(created.body);
  // Binding sends an empty apiGroup, so this value was filled in by the server.
  EXPECT_EQ(rb["roleRef"]["apiGroup"], "rbac.authorization.k8s.io");
  // Members in the server's order: kind, apiVersion, metadata, subjects, roleRef.
  std::vector<std::string> keys;
  // Iteration gives the members in the order they had in the answer, so this comparison covers the
  // order as well as the set of names.
  for (auto it = rb.begin(); it != rb.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "apiVersion", "metadata", "subjects", "roleRef"}));
  const std::string patch =
      R"([{"op":"add","path":"/subjects/-","value":{"kind":"ServiceAccount","name":"sa2","namespace":"ns2"}}])";
  for (int i = 0; i < 2; ++i) {  // duplicates are allowed
    HttpAnswer patched = Send(emu_, "PATCH", std::string(kRbac) + "/namespaces/ns1/rolebindings/rb", patch,
                              "application/json-patch+json");
    ASSERT_EQ(patched.code, 200) << patched.body;
  }
  Json stored = *emu_.Get("rbac.authorization.k8s.io", "rolebindings", "ns1", "rb");
  // One subject from the create plus one from each of the two identical patches makes three, so
  // index 2 is the last one appended.
  ASSERT_EQ(stored["subjects"].size(), 3u);
  EXPECT_EQ(stored["subjects"][2]["name"], "sa2");
  // Resource versions are strings, and as text "10" sorts before "9", so they are converted to
  // numbers before comparing.
  EXPECT_GT(std::stoull(stored["metadata"]["resourceVersion"].get<std::string>()),
            std::stoull(rb["metadata"]["resourceVersion"].get<std::string>()));
  // The same object through v1.
  HttpAnswer v1 = Send(emu_, "GET", std::string(kRbacV1) + "/namespaces/ns1/rolebindings/rb");
  // The binding was created through v1beta1; apiVersion follows the path it is read through.
  EXPECT_EQ(Json::parse(v1.body)["apiVersion"], "rbac.authorization.k8s.io/v1");
}

TEST_F(EmulatorTest, PatchOperationsAndTheirFailures) {
  struct Case {
    const char* what;
    std::string content_type, patch;
    long code;
    // Starts at 1 in each case, so a 1 after an error shows that the patch left the subjects
    // alone.
    size_t subjects;  // in the stored binding afterwards
  };
  const std::string json = "application/json-patch+json";
  // A patch is applied as a whole or not at all: in the second case the remove comes before the
  // failing test, yet the subject is still stored. Copying to /subjects/1 is allowed because an
  // index equal to the array's length, here 1, appends. The codes tell the failures apart: 400 for
  // a body that is not a list of operations, 422 for an operation or validation that fails, and
  // 409 for a resourceVersion that does not match.
  const std::vector<Case> cases = {
      {"remove", json, R"([{"op":"remove","path":"/subjects/0"}])", 200, 0},
      {"test fails, nothing applied", json,
       R"([{"op":"remove","path":"/subjects/0"},{"op":"test","path":"/metadata/name","value":"other"}])", 422, 1},
      {"test passes", json,
       R"([{"op":"test","path":"/metadata/name","value":"rb"},{"op":"copy","from":"/subjects/0","path":"/subjects/1"}])",
       200, 2},
      {"test compares members in any order", json,
       R"([{"op":"test","path":"/subjects/0","value":{"namespace":"ns1","name":"sa","kind":"ServiceAccount"}},)"
       R"({"op":"remove","path":"/subjects/0"}])",
       200, 0},
      {"test of a subject that differs", json,
       R"([{"op":"test","path":"/subjects","value":[{"kind":"ServiceAccount","name":"sa"}]},)"
       R"({"op":"remove","path":"/subjects/0"}])",
       422, 1},
      {"replace missing member", json, R"([{"op":"replace","path":"/nothing","value":1}])", 422, 1},
      {"roleRef is immutable", json, R"([{"op":"replace","path":"/roleRef/name","value":"other"}])", 422, 1},
      {"not an array", json, R"({"op":"add"})", 400, 1},
      {"stale resourceVersion", json, R"([{"op":"replace","path":"/metadata/resourceVersion","value":"1"}])", 409, 1},
      {"merge patch", "application/merge-patch+json", R"({"metadata":{"labels":{"a":"b"}}})", 200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Put overwrites the binding left by the previous case, so each one starts from a single
    // subject. It names no resourceVersion and so cannot conflict.
    ASSERT_EQ(emu_.Put(Binding("rb", "ns1", true)), "");
    HttpAnswer a = Send(emu_, "PATCH", std::string(kRbac) + "/namespaces/ns1/rolebindings/rb", c.patch, c.content_type);
    EXPECT_EQ(a.code, c.code) << a.body;
    Json stored = *emu_.Get("rbac.authorization.k8s.io", "rolebindings", "ns1", "rb");
    // Removing the last subject may leave an empty array or no member at all; both count as 0. The
    // contains check also matters because indexing a non-const object would add the missing
    // member.
    EXPECT_EQ(stored.contains("subjects") ? stored["subjects"].size() : 0u, c.subjects);
  }
  // A 422 from a failed operation names no object; a validation 422 does.
  HttpAnswer immutable = Send(emu_, "PATCH", std::string(kRbac) + "/namespaces/ns1/rolebindings/rb",
                              R"([{"op":"replace","path":"/roleRef/name","value":"x"}])", json);
  // The replace itself can be carried out, since /roleRef/name exists. It is the resulting object
  // that is refused, so the answer has a cause naming the field.
  EXPECT_EQ(Json::parse(immutable.body)["details"]["causes"][0]["field"], "roleRef");
}

// ---------------------------------------------------------------- v1beta1 off

TEST_F(EmulatorTest, UnservedV1beta1AnswersGenericNotFound) {
  // Stored before the version is switched off, so the 404s below cannot be due to a missing
  // object.
  ASSERT_EQ(emu_.Put(Binding("rb", "ns1", true)), "");
  emu_.SetServeV1beta1(false);
  const std::string expected =
      R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"the server could not find the requested resource","reason":"NotFound","details":{},"code":404})"
      "\n";
  // Pins the literal itself: 173 bytes of JSON plus the newline. An accidental edit of the
  // expected text fails here, before any request is compared.
  ASSERT_EQ(expected.size(), 174u);
  // The binding and the CRD exist, and the cluster role binding does not, yet the answer is the
  // same for each and names no object. The "{}" sent with the PATCH is not a list of operations
  // either, but it gets 404 and not 400, so the version is rejected before the body is looked at.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"GET", std::string(kCrdPath) + "functions.korvane.io"},
      {"GET", std::string(kRbac) + "/namespaces/ns1/rolebindings/rb"},
      {"POST", std::string(kRbac) + "/namespaces/ns1/rolebindings"},
      {"PATCH", std::string(kRbac) + "/namespaces/ns1/rolebindings/rb"},
      {"DELETE", std::string(kRbac) + "/clusterrolebindings/x"},
      {"GET", "/apis/rbac.authorization.k8s.io/v1beta1"},
  };
  for (const auto& [method, target] : requests) {
    SCOPED_TRACE(method + " " + target);
    HttpAnswer a = Send(emu_, method, target, method == "GET" ? "" : "{}", "application/json");
    EXPECT_EQ(a.code, 404);
    EXPECT_EQ(a.body, expected);
  }
  // The binding was written as v1beta1 but stays readable through v1, because the switch affects
  // the routes and not the stored objects.
  EXPECT_EQ(Send(emu_, "GET", std::string(kRbacV1) + "/namespaces/ns1/rolebindings/rb").code, 200);
  Json group = Json::parse(Send(emu_, "GET", "/apis/rbac.authorization.k8s.io").body);
  // Discovery has to agree with the routes: with v1beta1 off, one version of the group is left.
  EXPECT_EQ(group["versions"].size(), 1u);
  // The switch works both ways on a running server, and the binding is still there afterwards.
  emu_.SetServeV1beta1(true);
  EXPECT_EQ(Send(emu_, "GET", std::string(kRbac) + "/namespaces/ns1/rolebindings/rb").code, 200);
}

// ---------------------------------------------------------------- faults

TEST_F(EmulatorTest, FaultsAnswerTheNextMatchingRequestsInOrder) {
  // The last argument is the number of requests to answer; without it a fault serves one. The path
  // works as a prefix, since the requests below add the CRD's name to it.
  Fault named = Fault::StatusAnswer("GET", kCrdPath, 503, "ServiceUnavailable", "busy", 2);
  Fault with_name = Fault::StatusAnswer("GET", kCrdPath, 404, "NotFound", "gone");
  // Only the name is given here. The group and resource in the expected body are supplied by the
  // emulator.
  with_name.details = Fault::Details::kNamed;
  with_name.details_name = "functions.korvane.io";
  emu_.AddFault(named);
  emu_.AddFault(with_name);
  // With method and path empty, the regular expression alone selects the requests. The "$" keeps
  // it away from the CRD request, whose path ends in "functions.korvane.io".
  Fault regex = Fault::PlainText("", "", 429, "Too many requests, please try again later.\n");
  regex.path_regex = "/functions$";
  regex.retry_after_seconds = 1;
  emu_.AddFault(regex);
  emu_.AddFault(Fault::Garbled("GET", "/apis/korvane.io/v1/namespaces/default/packages"));
  // A fault counts once for each request it still has to answer: 2 + 1 + 1 + 1 = 5.
  EXPECT_EQ(emu_.PendingFaults(), 5u);

  const std::string crd = std::string(kCrdPath) + "functions.korvane.io";
  struct Step {
    std::string target;
    long code;
    std::string body;  // exact when not empty
  };
  // The two CRD faults are used up in the order they were added: 503, 503, 404, and then the real
  // 200. The packages request comes before the functions one although its fault was added later,
  // so a waiting fault that does not match must not block those behind it. The garbled answer has
  // status 200, so a client notices it only when parsing.
  const std::vector<Step> steps = {
      {crd, 503,
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"busy","reason":"ServiceUnavailable","code":503})"
       "\n"},
      {crd, 503, ""},
      {crd, 404,
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"gone","reason":"NotFound","details":{"name":"functions.korvane.io","group":"apiextensions.k8s.io","kind":"customresourcedefinitions"},"code":404})"
       "\n"},
      {crd, 200, ""},
      {"/apis/korvane.io/v1/namespaces/default/packages", 200, "{\"kind\":\"Garbled\",<<not json"},
      {"/apis/korvane.io/v1/namespaces/default/packages", 200, ""},
      {kFunctions, 429, "Too many requests, please try again later.\n"},
      {kFunctions, 200, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.target);
    HttpAnswer a = Send(emu_, "GET", s.target);
    EXPECT_EQ(a.code, s.code);
    if (!s.body.empty()) {
      EXPECT_EQ(a.body, s.body);
    }
  }
  // Each fault was used exactly as often as asked; none is left to hit a later request.
  EXPECT_EQ(emu_.PendingFaults(), 0u);
}

TEST_F(EmulatorTest, DropClosesWithoutAnswerAndStallDelays) {
  emu_.AddFault(Fault::Drop("GET", kFunctions));
  HttpAnswer dropped = Send(emu_, "GET", kFunctions);
  // With no HTTP answer there is no status, so the code stays 0 and the failure shows up as a curl
  // error.
  EXPECT_EQ(dropped.code, 0);
  EXPECT_NE(dropped.curl_error, 0);
  // A dropped request is still logged, so a test can tell that it reached the server.
  EXPECT_TRUE(emu_.Requests().back().dropped);

  emu_.AddFault(Fault::Stall("GET", kFunctions, std::chrono::milliseconds(300)));
  auto start = std::chrono::steady_clock::now();
  HttpAnswer stalled = Send(emu_, "GET", kFunctions);
  EXPECT_EQ(stalled.code, 200);
  // Only the lower bound is checked, since a loaded machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // A stall that would outlast the test ends when the emulator stops.
  emu_.AddFault(Fault::Stall("GET", kFunctions, std::chrono::hours(1)));
  // Send blocks the test's thread, so Stop has to come from another one. This request is the third
  // in the log, and an entry has status 0 until it is answered. The loop therefore waits until the
  // stalled request has arrived; stopping earlier would merely refuse the connection and prove
  // nothing about the stall. The log already has two entries, so back() is valid from the start.
  std::thread stopper([&] {
    while (emu_.Requests().back().status != 0 || emu_.Requests().size() < 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    emu_.Stop();
  });
  HttpAnswer cut = Send(emu_, "GET", kFunctions);
  stopper.join();
  EXPECT_EQ(cut.code, 0);
}

// The k-th request from now, whatever it is, and the faults around applying a write: the
// connection closed before (Drop) or after (ApplyThenDrop) the change is made, and a request
// held until the test lets it go on or drops it, before or after the change.
TEST_F(EmulatorTest, FaultsOnTheKthRequestAndAroundApplyingAWrite) {
  // Nth counts from 0, so 2 means the third request. In the loop that is i = 2, which asks for
  // kCrdPath and not for the kFunctions given to the wrapped fault; it gets the 500 all the same,
  // so the position overrides the method and path.
  emu_.AddFault(Fault::Nth(2, Fault::StatusAnswer("GET", kFunctions, 500, "InternalError", "k-th")));
  std::vector<long> codes;
  for (int i = 0; i < 4; ++i) codes.push_back(Send(emu_, "GET", i % 2 ? kFunctions : kCrdPath).code);
  EXPECT_EQ(codes, (std::vector<long>{200, 200, 500, 200}));

  const std::string collection = std::string(kRbac) + "/namespaces/ns1/rolebindings";
  // code and stored are separate because they can disagree: after "apply then drop" the client has
  // no answer, yet the binding exists. A client that retries has to expect this.
  struct Case {
    const char* what;
    Fault fault;
    bool release;  // for the holds: let it go on (else drop it)
    long code;     // answered to the client (0: none)
    bool stored;   // the binding exists afterwards
    bool held_applied;
  };
  const std::vector<Case> cases = {
      {"drop before applying", Fault::Drop("POST", collection), false, 0, false, false},
      {"apply then drop", Fault::ApplyThenDrop("POST", collection), false, 0, true, false},
      {"hold, released", Fault::Hold("POST", collection), true, 201, true, false},
      {"hold, dropped", Fault::Hold("POST", collection), false, 0, false, false},
      {"hold after applying, released", Fault::HoldApplied("POST", collection), true, 201, true, true},
      {"hold after applying, dropped", Fault::HoldApplied("POST", collection), false, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result is ignored, because in the first round, and after a round that stored nothing,
    // there is nothing to delete. Without this a leftover binding would turn the next POST into a
    // 409.
    emu_.Delete("rbac.authorization.k8s.io", "rolebindings", "ns1", "rb");
    emu_.AddFault(c.fault);
    HttpAnswer answer;
    // Send does not return while the request is held, so it runs in its own thread and this one
    // inspects and releases the request. answer is written there and read only after join.
    std::thread client([&] {
      answer = Send(emu_, "POST", collection, Binding("rb", "ns1", true).dump(), "application/json");
    });
    // The drop faults need no help to finish, so waiting for a held request there would only run
    // into the timeout.
    const bool holds = c.fault.action == Fault::Action::kHold || c.fault.action == Fault::Action::kHoldApplied;
    if (holds) {
      ASSERT_TRUE(emu_.WaitForHeld(1, std::chrono::seconds(10)));
      const std::vector<HeldRequest> held = emu_.Held();
      ASSERT_EQ(held.size(), 1u);
      EXPECT_EQ(held[0].method, "POST");
      EXPECT_EQ(held[0].path, collection);
      EXPECT_EQ(held[0].identity, "admin");
      // Tells the two kinds of hold apart; the Get below confirms the same from the stored state.
      EXPECT_EQ(held[0].applied, c.held_applied);
      // While held, the change is made only by the hold after applying.
      EXPECT_EQ(emu_.Get("rbac.authorization.k8s.io", "rolebindings", "ns1", "rb").has_value(), c.held_applied);
      if (c.release) {
        // The id selects which held request goes on. Released, it ends with the normal 201;
        // dropped, the client gets no answer, and a change already applied is not undone.
        emu_.Release(held[0].id);
      } else {
        emu_.DropHeld(held[0].id);
      }
    }
    client.join();
    EXPECT_EQ(answer.code, c.code) << answer.body;
    EXPECT_EQ(emu_.Get("rbac.authorization.k8s.io", "rolebindings", "ns1", "rb").has_value(), c.stored);
    // The server's log has to agree with what the client saw: no answer means the entry is marked
    // as dropped.
    EXPECT_EQ(emu_.Requests().back().dropped, c.code == 0);
    EXPECT_TRUE(emu_.Held().empty());
  }
  EXPECT_EQ(emu_.PendingFaults(), 0u);

  // A request still held when the emulator stops is dropped.
  emu_.AddFault(Fault::Hold("GET", kFunctions));
  HttpAnswer cut;
  std::thread client([&] { cut = Send(emu_, "GET", kFunctions); });
  // Waiting first makes sure that the request is really held. If Stop came before it arrived, the
  // code would be 0 as well, for another reason.
  ASSERT_TRUE(emu_.WaitForHeld(1, std::chrono::seconds(10)));
  emu_.Stop();
  client.join();
  EXPECT_EQ(cut.code, 0);
}

// ---------------------------------------------------------------- watch

TEST_F(EmulatorTest, WatchStreamsExistingThenLiveEvents) {
  ASSERT_EQ(emu_.Put(Function("old", "default")), "");
  // The same watch is asked for in two ways, through the "watch" path segment and through the
  // query parameter, and both must stream the same events.
  for (const std::string& target : {std::string("/apis/korvane.io/v1/watch/namespaces/default/functions"),
                                    std::string(kFunctions) + "?watch=true"}) {
    SCOPED_TRACE(target);
    HttpAnswer answer;
    // The watch stays open while the changes are made, so it needs its own thread.
    std::thread watcher([&] {
      HttpCall call;
      call.target = target;
      call.auth.token = emu_.default_token();
      // One line for each expected event; after the fourth the client closes the stream, which
      // lets Send return.
      call.stop_after_lines = 4;
      answer = Send(emu_, call);
    });
    // Wait until the watch is open, then make three changes (one in another namespace).
    while (emu_.Requests().empty() || emu_.Requests().back().status != 200)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The added spec member makes this Put a real change of "old", reported as MODIFIED.
    Json updated = Function("old", "default");
    updated["spec"]["x"] = 1;
    ASSERT_EQ(emu_.Put(Function("new", "default")), "");
    // Must not show up in a watch on "default". If it did, it would take one of the four lines and
    // the comparison below would fail.
    ASSERT_EQ(emu_.Put(Function("elsewhere", "other")), "");
    ASSERT_EQ(emu_.Put(updated), "");
    ASSERT_TRUE(emu_.Delete("korvane.io", "functions", "default", "new"));
    watcher.join();
    ASSERT_EQ(answer.code, 200);
    std::vector<std::pair<std::string, std::string>> events;
    size_t start = 0;
    // Each event is one JSON object on a line of its own. Text after the last newline is ignored,
    // so a line cut off by the client's leaving is not parsed.
    for (size_t end; (end = answer.body.find('\n', start)) != std::string::npos; start = end + 1) {
      Json e = Json::parse(answer.body.substr(start, end - start));
      events.emplace_back(e["type"], e["object"]["metadata"]["name"]);
      EXPECT_EQ(e["object"]["kind"], "Function");
    }
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{
                          {"ADDED", "old"}, {"ADDED", "new"}, {"MODIFIED", "old"}, {"DELETED", "new"}}));
    // Puts "old" back without the extra member; "new" is already deleted, so the second round
    // starts from the same objects as the first.
    ASSERT_TRUE(emu_.Put(Function("old", "default")).empty());
    // Needed by the wait above: the 200 logged for the first watch would otherwise end the second
    // round's wait at once, and the changes could come before the new watch is open.
    emu_.ClearRequests();
  }
}

TEST_F(EmulatorTest, WatchEndsAtTimeoutSeconds) {
  HttpAnswer a = Send(emu_, "GET", std::string(kFunctions) + "?watch=1&timeoutSeconds=1");
  EXPECT_EQ(a.code, 200);
  // Reaching the timeout is a normal end of the stream, not a broken connection. The body is empty
  // because no function is stored.
  EXPECT_EQ(a.curl_error, 0);
  EXPECT_EQ(a.body, "");
}

// A client that leaves a watch frees the server's worker: were abandoned watches kept open,
// the 64 workers would run out and the last request would never be answered.
TEST_F(EmulatorTest, AbandonedWatchesEnd) {
  // With an object already stored, each watch sends an ADDED line at once, so the client can leave
  // after one line without any change being made.
  ASSERT_EQ(emu_.Put(Function("f", "default")), "");
  // More rounds than there are workers, so even one worker lost for each watch would use them up.
  for (int i = 0; i < 80; ++i) {
    HttpCall call;
    call.target = std::string(kFunctions) + "?watch=true";
    call.auth.token = emu_.default_token();
    call.stop_after_lines = 1;
    // rfind with position 0 looks only at the start of the body, so this tests for a prefix.
    ASSERT_EQ(Send(emu_, call).body.rfind("{\"type\":\"ADDED\"", 0), 0u);
  }
  HttpCall last;
  last.target = kFunctions;
  last.auth.token = emu_.default_token();
  // Limits the wait, so that running out of workers shows as a failed check and not as a test that
  // hangs.
  last.timeout_ms = 10000;
  EXPECT_EQ(Send(emu_, last).code, 200);
}

// ---------------------------------------------------------------- discovery and state

TEST_F(EmulatorTest, DiscoveryListsServedGroupsAndResources) {
  Json groups = Json::parse(Send(emu_, "GET", "/apis").body);
  std::vector<std::string> names;
  for (const Json& g : groups["groups"]) names.push_back(g["name"]);
  // The order counts too: the built-in groups come before the one that the CRDs bring in. The core
  // group is absent because Kubernetes serves it under /api, not /apis.
  EXPECT_EQ(names, (std::vector<std::string>{"apiextensions.k8s.io", "rbac.authorization.k8s.io", "korvane.io"}));
  Json resources = Json::parse(Send(emu_, "GET", "/apis/korvane.io/v1").body);
  // These resources depend on the CRDs that SetUp installs, so the number has to be kept in step
  // with that set.
  EXPECT_EQ(resources["resources"].size(), 9u);
  Json rbac = Json::parse(Send(emu_, "GET", std::string(kRbac)).body);
  ASSERT_EQ(rbac["resources"].size(), 2u);
  EXPECT_EQ(rbac["resources"][1]["name"], "clusterrolebindings");
  // Clients use this flag to decide whether a path needs a namespace segment.
  EXPECT_EQ(rbac["resources"][1]["namespaced"], false);
  EXPECT_EQ(Send(emu_, "GET", "/version").code, 200);
  EXPECT_EQ(Send(emu_, "GET", "/openapi/v2").code, 404);
}

// No fixture and no Start: loading, reading and dumping work on an emulator that is not serving.
// Its CRDs are not installed either, so a Function can be loaded without them.
TEST(EmulatorState, LoadFormsAndDumpRoundTrip) {
  // Three accepted forms: a plain array, a List object, and a map from apiVersion to resource to
  // objects. In the third the keys stand in for kind and apiVersion, so the items leave them out.
  // Its function names no namespace either and is still found under "default" below.
  const std::vector<Json> forms = {
      Json::array({Binding("rb", "ns1", true), Function("f", "default")}),
      {{"kind", "List"}, {"items", Json::array({Binding("rb", "ns1", true), Function("f", "default")})}},
      {{"rbac.authorization.k8s.io/v1",
        {{"rolebindings", Json::array({{{"metadata", {{"name", "rb"}, {"namespace", "ns1"}}},
                                        {"roleRef", {{"kind", "ClusterRole"}, {"name", "r"}}}}})}}},
       {"korvane.io/v1", {{"functions", Json::array({{{"metadata", {{"name", "f"}}}}})}}}},
  };
  for (const Json& form : forms) {
    SCOPED_TRACE(form.dump());
    Emulator a;
    ASSERT_EQ(a.LoadState(form), "");
    ASSERT_TRUE(a.Get("rbac.authorization.k8s.io", "rolebindings", "ns1", "rb"));
    ASSERT_TRUE(a.Get("korvane.io", "functions", "default", "f"));
    Json dump = a.DumpState();
    // Exactly the two loaded objects, so a dump adds nothing of its own.
    EXPECT_EQ(dump["items"].size(), 2u);
    // A second emulator is loaded from the dump and must dump the same again, so whatever fields
    // the first one wrote, loading has to keep them and not assign new ones.
    Emulator b;
    ASSERT_EQ(b.LoadState(dump), "");
    EXPECT_EQ(b.DumpState(), dump);
  }
  Emulator bad;
  // An entry that cannot be loaded is reported through the returned text, not ignored.
  EXPECT_NE(bad.LoadState(Json::array({{{"kind", "Pod"}, {"apiVersion", "v1"}}})), "");
}

}  // namespace
}  // namespace vantrell::emulator

namespace vantrell::emulator {
namespace {

TEST(EmulatorLifecycle, RestartsAndServesAGivenPort) {
  Emulator first;
  ASSERT_TRUE(first.Start());
  // Noted while the server runs, to have a port number that was free a moment ago for the second
  // emulator.
  const int port = first.port();
  first.Stop();
  ASSERT_TRUE(first.Start());  // a stopped emulator starts again, on a new free port
  EXPECT_EQ(Send(first, "GET", "/version").code, 200);
  // Stopped again before the port is reused, so that first cannot be the one occupying it.
  first.Stop();

  EmulatorOptions options;
  // Asks for one particular port, where the default options leave the choice to the emulator.
  options.port = port;
  Emulator second(options);
  ASSERT_TRUE(second.Start());
  EXPECT_EQ(second.url(), "https://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(Send(second, "GET", "/version").code, 200);
  // second is still running, so the same options must make Start return false instead of moving to
  // another port.
  Emulator third(options);
  EXPECT_FALSE(third.Start());  // the port is taken
}

}  // namespace
}  // namespace vantrell::emulator
