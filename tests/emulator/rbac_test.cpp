// RBAC enforcement of the emulator: how a request's attributes are read, which requests a
// policy allows, the 403 bodies, and the rule for writing role bindings (bind, or hold the
// role's rights), over real HTTPS.
#include <gtest/gtest.h>

#include "tests/emulator/emulator.h"
#include "tests/emulator/rbac.h"
#include "tests/emulator/test_client.h"

namespace vantrell::emulator {
namespace {

// The user behind kSaToken (SetUp ties the two together) and also the subject SaSubject() names by
// default, so whatever Policy() binds with SaSubject() is held by this user. The expected messages
// below spell the name out as well; a change here has to reach all of them.
const char kSa[] = "system:serviceaccount:ns1:sa";
const char kSaToken[] = "sa-token";
// Authenticates as `ghostly`, whose own binding in Policy() names a role that is not defined
// there. The account is still in the group of ns1, so the group binding in "team" covers it too.
const char kGhostToken[] = "ghost-token";
const char kGroups[] = R"(["system:serviceaccounts" "system:serviceaccounts:ns1" "system:authenticated"])";

// ---------------------------------------------------------------- request attributes

TEST(RbacAttributes, ReadAsTheApiServerReadsThem) {
  // One row: the request line that goes in, then the attributes expected back. There is no column
  // for the attribute `path`; the loop compares that with the request's own path, for non-resource
  // rows only.
  struct Case {
    std::string method, path, query;
    bool resource_request;
    std::string verb, group, resource, subresource, ns, name;
  };
  // Neighbouring rows differ in one thing. A trailing name turns list into get, and delete
  // replaces deletecollection; watch=false stays a list; the /watch/ path form needs no query. A
  // field selector is percent-decoded: metadata.name%3Df gives name "f" while the verb stays list,
  // and a selector on metadata.namespace gives no name. For the namespace object
  // /api/v1/namespaces/a, "a" is both the namespace and the name.
  const std::vector<Case> cases = {
      {"GET", "/apis/korvane.io/v1/namespaces/a/functions/f", "", true, "get", "korvane.io", "functions", "", "a", "f"},
      {"GET", "/apis/korvane.io/v1/namespaces/a/functions", "", true, "list", "korvane.io", "functions", "", "a", ""},
      {"GET", "/apis/korvane.io/v1/functions", "", true, "list", "korvane.io", "functions", "", "", ""},
      {"GET", "/apis/korvane.io/v1/functions", "watch=true", true, "watch", "korvane.io", "functions", "", "", ""},
      {"GET", "/apis/korvane.io/v1/functions", "watch=false", true, "list", "korvane.io", "functions", "", "", ""},
      {"GET", "/apis/korvane.io/v1/watch/namespaces/a/functions", "", true, "watch", "korvane.io", "functions", "", "a",
       ""},
      {"GET", "/apis/korvane.io/v1/namespaces/a/functions", "fieldSelector=metadata.name%3Df", true, "list",
       "korvane.io", "functions", "", "a", "f"},
      {"GET", "/apis/korvane.io/v1/namespaces/a/functions", "fieldSelector=metadata.namespace%3Da", true, "list",
       "korvane.io", "functions", "", "a", ""},
      {"POST", "/apis/rbac.authorization.k8s.io/v1beta1/namespaces/default/rolebindings", "", true, "create",
       "rbac.authorization.k8s.io", "rolebindings", "", "default", ""},
      {"PATCH", "/apis/rbac.authorization.k8s.io/v1/namespaces/default/rolebindings/rb", "", true, "patch",
       "rbac.authorization.k8s.io", "rolebindings", "", "default", "rb"},
      {"PUT", "/apis/rbac.authorization.k8s.io/v1/namespaces/default/rolebindings/rb", "", true, "update",
       "rbac.authorization.k8s.io", "rolebindings", "", "default", "rb"},
      {"DELETE", "/apis/rbac.authorization.k8s.io/v1/clusterrolebindings/c", "", true, "delete",
       "rbac.authorization.k8s.io", "clusterrolebindings", "", "", "c"},
      {"DELETE", "/apis/rbac.authorization.k8s.io/v1/clusterrolebindings", "", true, "deletecollection",
       "rbac.authorization.k8s.io", "clusterrolebindings", "", "", ""},
      {"GET", "/api/v1/namespaces/a/pods/p/log", "", true, "get", "", "pods", "log", "a", "p"},
      {"GET", "/api/v1/namespaces/a", "", true, "get", "", "namespaces", "", "a", "a"},
      {"GET", "/api/v1/namespaces", "", true, "list", "", "namespaces", "", "", ""},
      {"GET", "/apis/korvane.io/v1", "", false, "get", "", "", "", "", ""},
      {"GET", "/version", "", false, "get", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + "?" + c.query);
    // The user plays no part in reading the attributes, so a bare name without groups is enough
    // here.
    RequestAttributes a = ReadAttributes({"u", {}}, c.method, c.path, c.query);
    EXPECT_EQ(a.resource_request, c.resource_request);
    EXPECT_EQ(a.verb, c.verb);
    EXPECT_EQ(a.group, c.group);
    EXPECT_EQ(a.resource, c.resource);
    EXPECT_EQ(a.subresource, c.subresource);
    EXPECT_EQ(a.ns, c.ns);
    EXPECT_EQ(a.name, c.name);
    // `path` is meant for non-resource requests, so nothing is asserted about it for resource
    // rows.
    if (!c.resource_request) {
      EXPECT_EQ(a.path, c.path);
    }
  }
}

TEST(RbacAttributes, ServiceAccountUsers) {
  // The ASSERT below has to come before any use of `u`: reading through an empty optional is
  // undefined, and an EXPECT would let the test run on into it.
  std::optional<UserInfo> u = ServiceAccountUser("system:serviceaccount:ns1:sa");
  ASSERT_TRUE(u);
  // The comparison covers the order too. The same order shows in the groups=[...] part of the
  // message expected for "rb2" further down.
  EXPECT_EQ(u->groups,
            (std::vector<std::string>{"system:serviceaccounts", "system:serviceaccounts:ns1", "system:authenticated"}));
  // Near misses, each short of a whole name: another user, the bare prefix, no account part, an
  // empty namespace, an empty account name.
  for (const char* other : {"admin", "system:serviceaccount:", "system:serviceaccount:ns1", "system:serviceaccount::sa",
                            "system:serviceaccount:ns1:"})
    EXPECT_FALSE(ServiceAccountUser(other)) << other;
}

// ---------------------------------------------------------------- the policy over HTTPS

Json Obj(const std::string& kind, const std::string& name, const std::string& ns = "") {
  // Common start of each RBAC object in these tests. An empty `ns` leaves metadata.namespace out
  // altogether, which suits cluster-scoped kinds and also lets the refusal test build a Role that
  // lacks its namespace.
  Json o = {{"apiVersion", "rbac.authorization.k8s.io/v1"}, {"kind", kind}, {"metadata", {{"name", name}}}};
  if (!ns.empty()) o["metadata"]["namespace"] = ns;
  return o;
}

// Mind the argument order: API groups, resources, verbs, then names. With no names the
// resourceNames key is left out, and the rule then covers objects of any name;
// Rule({"korvane.io"}, {"functions"}, {"list"}) is not tied to one function.
Json Rule(std::vector<std::string> groups, std::vector<std::string> resources, std::vector<std::string> verbs,
          std::vector<std::string> names = {}) {
  Json r = {{"apiGroups", groups}, {"resources", resources}, {"verbs", verbs}};
  if (!names.empty()) r["resourceNames"] = names;
  return r;
}

Json Role(const std::string& kind, const std::string& name, const std::string& ns, Json rules) {
  // Nothing checks that `kind` and `ns` fit together, or that `rules` is a list, so the same
  // helper serves for valid and for refused objects.
  Json o = Obj(kind, name, ns);
  o["rules"] = std::move(rules);
  return o;
}

// `role_kind` is independent of `kind`: a RoleBinding may point to a ClusterRole, as "team-lister"
// does, and the refusal test pairs a ClusterRoleBinding with a Role, which must not be accepted.
Json BindingOf(const std::string& kind, const std::string& name, const std::string& ns, const std::string& role_kind,
               const std::string& role, Json subjects) {
  Json o = Obj(kind, name, ns);
  o["roleRef"] = {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", role_kind}, {"name", role}};
  o["subjects"] = std::move(subjects);
  return o;
}

Json SaSubject(const std::string& name = "sa", const std::string& ns = "ns1") {
  // `subjects` is a list even for one subject, hence the explicit array around the object.
  return Json::array({{{"kind", "ServiceAccount"}, {"name", name}, {"namespace", ns}}});
}

// The expected codes below follow from this policy. For the account sa, "reader" gives get on f1
// alone and list on functions in all namespaces, but no watch. "writer" works only in "default":
// it may create role bindings, get and patch just rb and rb-secret, and `bind` only
// package-getter. Adding a rule or a name here can turn an expected 403 into another answer.
Json Policy() {
  return Json::array({
      Role("ClusterRole", "reader", "",
           Json::array({Rule({"korvane.io"}, {"functions"}, {"get"}, {"f1"}),
                        Rule({"korvane.io"}, {"functions"}, {"list"}),
                        Rule({"rbac.authorization.k8s.io"}, {"clusterrolebindings"}, {"delete"}, {"gone"})})),
      BindingOf("ClusterRoleBinding", "reader", "", "ClusterRole", "reader", SaSubject()),
      Role("Role", "writer", "default",
           Json::array({Rule({"rbac.authorization.k8s.io"}, {"rolebindings"}, {"create"}),
                        Rule({"rbac.authorization.k8s.io"}, {"rolebindings"}, {"get", "patch"}, {"rb", "rb-secret"}),
                        Rule({"rbac.authorization.k8s.io"}, {"clusterroles"}, {"bind"}, {"package-getter"})})),
      BindingOf("RoleBinding", "writer", "default", "Role", "writer", SaSubject()),
      // Granted through a group: every service account of ns1, only in "team".
      Role("ClusterRole", "pkg-lister", "", Json::array({Rule({"korvane.io"}, {"packages"}, {"list"})})),
      BindingOf("RoleBinding", "team-lister", "team", "ClusterRole", "pkg-lister",
                Json::array({{{"kind", "Group"}, {"name", "system:serviceaccounts:ns1"}}})),
      // Roles the bindings below refer to; the account holds only held-role's rights.
      Role("ClusterRole", "package-getter", "",
           Json::array({Rule({"korvane.io"}, {"packages"}, {"get", "list", "watch"})})),
      Role("ClusterRole", "secret-reader", "",
           Json::array({Rule({""}, {"secrets"}, {"get"}), Rule({""}, {"configmaps"}, {"get", "list"})})),
      Role("ClusterRole", "held-role", "", Json::array({Rule({"korvane.io"}, {"functions"}, {"list"})})),
      // A binding whose role does not exist: its subject gets nothing, and is told why.
      BindingOf("ClusterRoleBinding", "ghostly", "", "ClusterRole", "ghost", SaSubject("ghostly")),
  });
}

std::string RoleBindingBody(const std::string& name, const std::string& role) {
  // The texts are spliced in without escaping, so pass plain names only. The body leaves out
  // metadata.namespace, which the server then takes from the path. Its one subject, x in namespace
  // y, is none of the accounts these tests authenticate as.
  return R"({"kind":"RoleBinding","apiVersion":"rbac.authorization.k8s.io/v1","metadata":{"name":")" + name +
         R"("},"subjects":[{"kind":"ServiceAccount","name":"x","namespace":"y"}],"roleRef":{"apiGroup":"rbac.authorization.k8s.io","kind":"ClusterRole","name":")" +
         role + R"("}})";
}

// The "-" at the end of the pointer appends to the list, so each successful use adds one subject.
// That makes the number of subjects a record of which patches went through.
const char kPatch[] =
    R"([{"op":"add","path":"/subjects/-","value":{"kind":"ServiceAccount","name":"z","namespace":"y"}}])";

std::string ForbiddenBody(const std::string& message, const std::string& details) {
  // Both arguments are JSON text already: `message` brings its own quotes and escapes, `details`
  // is a whole object. The closing newline belongs to the body, since the comparison is byte for
  // byte.
  return R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":)" + message +
         R"(,"reason":"Forbidden","details":)" + details + R"(,"code":403})" + "\n";
}

// The parameter is whether the server serves v1beta1. Each TEST_P runs once per value, with an
// emulator of its own, so stored objects and the request log do not carry over between tests.
class RbacTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    emu_ = std::make_unique<Emulator>(EmulatorOptions{.serve_v1beta1 = GetParam(), .install_korvane_crds = true});
    ASSERT_TRUE(emu_->Start());
    emu_->AddToken(kSaToken, kSa);
    emu_->AddToken(kGhostToken, "system:serviceaccount:ns1:ghostly");
    ASSERT_EQ(emu_->EnforceRbac(Policy()), "");
    // Stored through Put, because the service account itself may not create a binding to
    // secret-reader. "writer" does allow patching rb-secret by name, so a patch passes the
    // authorizer and can be refused only by the check on binding writes.
    Json stored = Obj("RoleBinding", "rb-secret", "default");
    stored["roleRef"] = {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "ClusterRole"}, {"name", "secret-reader"}};
    stored["subjects"] = SaSubject("x", "y");
    ASSERT_EQ(emu_->Put(stored), "");
  }
  HttpAnswer As(const std::string& token, const std::string& method, const std::string& target,
                const std::string& body = "", const std::string& content_type = "") {
    HttpCall call{.method = method, .target = target, .body = body, .content_type = content_type};
    // Calls that go through As() carry this token; the tests that use Send() directly run as the
    // user of the default token instead.
    call.auth.token = token;
    return Send(*emu_, call);
  }
  std::unique_ptr<Emulator> emu_;
};

struct Expect {
  // Names the row in the failure trace. It is a plain label and takes no part in the request.
  const char* what;
  std::string method, target, body, content_type;
  long code;
  std::string exact_body;  // checked when not empty
};

TEST_P(RbacTest, RequestsAreAuthorizedByVerbGroupResourceNamespaceAndName) {
  const std::string rbac = "/apis/rbac.authorization.k8s.io/v1";
  const std::string rbac_beta = "/apis/rbac.authorization.k8s.io/v1beta1";
  const std::string fn = "/apis/korvane.io/v1";
  const std::string json = "application/json", json_patch = "application/json-patch+json";
  // The backslashes are part of the raw string: this text is placed inside a JSON string, where
  // quotes have to be escaped.
  const std::string user = R"(User \"system:serviceaccount:ns1:sa\")";
  // The rows run in order against one emulator and build on each other: "rb" is created before it
  // is patched and read as v1beta1. A 404 on f1 or "gone" means the request was allowed and the
  // object is simply not stored, while a 403 means it was stopped. Three creates show the binding
  // rule: package-getter passes through `bind`, held-role because "reader" already grants list on
  // functions, and secret-reader fails on both counts.
  const std::vector<Expect> cases = {
      {"named get", "GET", fn + "/namespaces/x/functions/f1", "", "", 404, ""},
      {"get of another name", "GET", fn + "/namespaces/x/functions/f2", "", "", 403,
       ForbiddenBody(R"("functions.korvane.io \"f2\" is forbidden: )" + user +
                         R"( cannot get resource \"functions\" in API group \"korvane.io\" in the namespace \"x\"")",
                     R"({"name":"f2","group":"korvane.io","kind":"functions"})")},
      {"list of all namespaces", "GET", fn + "/functions", "", "", 200, ""},
      {"watch is another verb", "GET", fn + "/functions?watch=true", "", "", 403,
       ForbiddenBody(R"("functions.korvane.io is forbidden: )" + user +
                         R"( cannot watch resource \"functions\" in API group \"korvane.io\" at the cluster scope")",
                     R"({"group":"korvane.io","kind":"functions"})")},
      {"packages only where the group binding is", "GET", fn + "/namespaces/team/packages", "", "", 200, ""},
      {"packages elsewhere", "GET", fn + "/namespaces/default/packages", "", "", 403, ""},
      {"create where the role is", "POST", rbac + "/namespaces/default/rolebindings",
       RoleBindingBody("rb", "package-getter"), json, 201, ""},
      {"create elsewhere", "POST", rbac + "/namespaces/other/rolebindings", RoleBindingBody("rb", "package-getter"),
       json, 403,
       ForbiddenBody(
           R"("rolebindings.rbac.authorization.k8s.io is forbidden: )" + user +
               R"( cannot create resource \"rolebindings\" in API group \"rbac.authorization.k8s.io\" in the namespace \"other\"")",
           R"({"group":"rbac.authorization.k8s.io","kind":"rolebindings"})")},
      {"create binding to a role neither held nor bindable", "POST", rbac + "/namespaces/default/rolebindings",
       RoleBindingBody("rb2", "secret-reader"), json, 403,
       ForbiddenBody(
           R"("rolebindings.rbac.authorization.k8s.io \"rb2\" is forbidden: user \"system:serviceaccount:ns1:sa\" (groups=[\"system:serviceaccounts\" \"system:serviceaccounts:ns1\" \"system:authenticated\"]) is attempting to grant RBAC permissions not currently held:\n{APIGroups:[\"\"], Resources:[\"configmaps\"], Verbs:[\"get\" \"list\"]}\n{APIGroups:[\"\"], Resources:[\"secrets\"], Verbs:[\"get\"]}")",
           R"({"name":"rb2","group":"rbac.authorization.k8s.io","kind":"rolebindings"})")},
      {"create binding to a role whose rights are held", "POST", rbac + "/namespaces/default/rolebindings",
       RoleBindingBody("rb3", "held-role"), json, 201, ""},
      {"create binding to a missing role", "POST", rbac + "/namespaces/default/rolebindings",
       RoleBindingBody("rb4", "no-such-role"), json, 404,
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"clusterroles.rbac.authorization.k8s.io \"no-such-role\" not found","reason":"NotFound","details":{"name":"no-such-role","group":"rbac.authorization.k8s.io","kind":"clusterroles"},"code":404})"
       "\n"},
      {"patch of a named binding", "PATCH", rbac + "/namespaces/default/rolebindings/rb", kPatch, json_patch, 200, ""},
      {"patch of a binding to a role neither held nor bindable", "PATCH",
       rbac + "/namespaces/default/rolebindings/rb-secret", kPatch, json_patch, 403, ""},
      {"patch of another name", "PATCH", rbac + "/namespaces/default/rolebindings/rb3", kPatch, json_patch, 403, ""},
      {"named delete", "DELETE", rbac + "/clusterrolebindings/gone", "", "", 404, ""},
      {"delete of a collection", "DELETE", rbac + "/clusterrolebindings", "", "", 403, ""},
      {"discovery", "GET", "/apis", "", "", 200, ""},
      {"version", "GET", "/version", "", "", 200, ""},
      {"another path", "GET", "/metrics", "", "", 403,
       ForbiddenBody(R"("forbidden: )" + user + R"( cannot get path \"/metrics\"")", "{}")},
      // RBAC does not look at the version: a request to v1beta1 is authorized before it is
      // routed, served or not.
      {"v1beta1 named get", "GET", rbac_beta + "/namespaces/default/rolebindings/rb", "", "", GetParam() ? 200 : 404,
       ""},
      {"v1beta1 get of another name", "GET", rbac_beta + "/namespaces/default/rolebindings/zz", "", "", 403, ""},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.what);
    HttpAnswer a = As(kSaToken, c.method, c.target, c.body, c.content_type);
    EXPECT_EQ(a.code, c.code) << a.body;
    // Rows with an empty exact_body check the code alone, so the full text is pinned down only
    // once for each form of answer.
    if (!c.exact_body.empty()) {
      EXPECT_EQ(a.body, c.exact_body);
    }
    // Refusals must be JSON also in the rows that leave the body open.
    if (c.code == 403) {
      EXPECT_NE(a.content_type.find("application/json"), std::string::npos);
    }
  }
  // What was written: only the allowed creates and the allowed patch.
  ASSERT_TRUE(emu_->Get("rbac.authorization.k8s.io", "rolebindings", "default", "rb"));
  // One subject came with the create and one was added by the patch: 1 + 1 = 2.
  EXPECT_EQ((*emu_->Get("rbac.authorization.k8s.io", "rolebindings", "default", "rb"))["subjects"].size(), 2u);
  EXPECT_TRUE(emu_->Get("rbac.authorization.k8s.io", "rolebindings", "default", "rb3"));
  EXPECT_FALSE(emu_->Get("rbac.authorization.k8s.io", "rolebindings", "default", "rb2"));
  EXPECT_FALSE(emu_->Get("rbac.authorization.k8s.io", "rolebindings", "other", "rb"));
  // Still the single subject from SetUp, so the refused patch left the stored object alone.
  EXPECT_EQ((*emu_->Get("rbac.authorization.k8s.io", "rolebindings", "default", "rb-secret"))["subjects"].size(), 1u);
  // The log shows each refusal.
  int refused = 0;
  for (const RecordedRequest& r : emu_->Requests()) refused += r.status == 403;
  // The ten rows that expect 403. Eight are stopped by the authorizer; the other two, the create
  // of rb2 and the patch of rb-secret, pass it and are stopped by the check on binding writes. A
  // new row that expects 403 raises this number.
  EXPECT_EQ(refused, 10);
}

TEST_P(RbacTest, AMissingRoleIsTheReasonOfARefusal) {
  // The binding "ghostly" refers to the ClusterRole "ghost", which Policy() does not define. The
  // account gets no right from it, and the missing role is appended to the usual message after a
  // colon.
  HttpAnswer a = As(kGhostToken, "GET", "/apis/korvane.io/v1/functions");
  EXPECT_EQ(a.code, 403);
  EXPECT_EQ(
      a.body,
      ForbiddenBody(
          R"("functions.korvane.io is forbidden: User \"system:serviceaccount:ns1:ghostly\" cannot list resource \"functions\" in API group \"korvane.io\" at the cluster scope: RBAC: clusterrole.rbac.authorization.k8s.io \"ghost\" not found")",
          R"({"group":"korvane.io","kind":"functions"})"));
}

TEST_P(RbacTest, OtherUsersAndFaultsAreNotAuthorized) {
  // The default token's user is an administrator: not restricted, and may write any binding.
  EXPECT_EQ(Send(*emu_, "GET", "/apis/korvane.io/v1/namespaces/default/packages").code, 200);
  // The same role in the same namespace the service account may not write to. No UserInfo is
  // derived for a user that is not a service account, so neither the authorizer nor the check on
  // binding writes applies.
  EXPECT_EQ(Send(*emu_, "POST", "/apis/rbac.authorization.k8s.io/v1/namespaces/other/rolebindings",
                 RoleBindingBody("admin-made", "secret-reader"), "application/json")
                .code,
            201);
  // A refused request is answered before a scripted fault, which stays pending.
  emu_->AddFault(Fault::StatusAnswer("GET", "/apis/korvane.io/v1/namespaces/default/packages", 500, "InternalError",
                                     "x"));
  // The fault matches this method and path exactly, so a 500 here would mean that faults are taken
  // before authorization. The count of pending faults below confirms it was not used up.
  EXPECT_EQ(As(kSaToken, "GET", "/apis/korvane.io/v1/namespaces/default/packages").code, 403);
  EXPECT_EQ(emu_->PendingFaults(), 1u);
}

TEST_P(RbacTest, PolicyGrowsByReplacingRolesAndBindings) {
  // Shows the starting point: without this refusal the 200 below would not prove that the new role
  // made the difference.
  EXPECT_EQ(As(kSaToken, "GET", "/apis/korvane.io/v1/namespaces/default/packages").code, 403);
  // A single object is accepted as well as a list. The new "reader" replaces the old one whole,
  // rules are not merged, and the existing binding picks it up because it refers to the role by
  // name.
  ASSERT_EQ(emu_->EnforceRbac(Role("ClusterRole", "reader", "",
                                   Json::array({Rule({"korvane.io"}, {"packages"}, {"list"})}))),
            "");
  EXPECT_EQ(As(kSaToken, "GET", "/apis/korvane.io/v1/namespaces/default/packages").code, 200);
  // The replaced role no longer grants the function list.
  EXPECT_EQ(As(kSaToken, "GET", "/apis/korvane.io/v1/functions").code, 403);
}

// Bool() yields false and true. The name function gives the two runs readable names; gtest allows
// only letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(Servers, RbacTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "V1beta1Served" : "V1beta1NotServed"; });

TEST(RbacPolicy, RefusesWhatIsNoRbacRoleOrBinding) {
  // Each row breaks one requirement: the entry is an object, it belongs to the RBAC group, its
  // kind is known, it has a name, a Role has a namespace, a binding has a roleRef, a cluster
  // binding refers to a ClusterRole, and `rules` is a list.
  const std::vector<std::pair<const char*, Json>> cases = {
      {"not an object", Json::array({1})},
      {"another group",
       Json::array({{{"apiVersion", "v1"}, {"kind", "ServiceAccount"}, {"metadata", {{"name", "a"}}}}})},
      {"unknown kind", Json::array({Obj("RoleBindingX", "a")})},
      {"no name", Json::array({Obj("ClusterRole", "")})},
      {"role without namespace", Json::array({Role("Role", "a", "", Json::array())})},
      {"binding without roleRef", Json::array({Obj("ClusterRoleBinding", "a")})},
      {"cluster binding to a Role", Json::array({BindingOf("ClusterRoleBinding", "a", "", "Role", "r", SaSubject())})},
      {"rules not a list", Json::array({[] {
         Json o = Obj("ClusterRole", "a");
         o["rules"] = 1;
         return o;
       }()})},
  };
  for (const auto& [what, objects] : cases) {
    // A fresh emulator for each row, so no row can depend on what an earlier one left behind. It
    // is not started, since EnforceRbac needs no running server.
    Emulator emu;
    EXPECT_NE(emu.EnforceRbac(objects), "") << what;
  }
  Emulator emu;
  // The third accepted shape, next to a plain array and a single object: a List whose `items` hold
  // the objects.
  EXPECT_EQ(emu.EnforceRbac(Json{{"kind", "List"}, {"items", Policy()}}), "");
}

}  // namespace
}  // namespace vantrell::emulator
