// The REST client and the clientsets in-process against the emulator: request paths, headers
// and bodies, error classes of Status and non-Status answers, the path-segment checks, the
// served-version fallback of the RBAC group, the silence limit and watch framing.
#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "crd/client.h"
#include "k8s/auth.h"
#include "k8s/clientset.h"
#include "k8s/errors.h"
#include "k8s/rest.h"
#include "tests/emulator/emulator.h"
#include "tests/k8s/connect.h"
#include "tests/testutil/emulator_client.h"
#include "tests/testutil/harness.h"

namespace vantrell::k8stest {
namespace {

using emulator::Emulator;
using emulator::EmulatorOptions;
using emulator::Fault;
using emulator::RecordedRequest;

// The fixed fields are repeated literally in the POST body that
// RbacRequestsOnAClusterServingV1beta1 expects, so a change here needs the same change there. Kind
// and apiVersion are left unset because the client writes them itself, to suit the version it
// talks to.
k8s::RoleBinding Binding(const std::string& name) {
  k8s::RoleBinding rb;
  rb.Metadata.Name = name;
  rb.Metadata.Namespace = "default";
  rb.Subjects = std::vector<k8s::Subject>{{.Kind = "ServiceAccount", .Name = "sa", .Namespace = "ns"}};
  rb.RoleRef = {.APIGroup = "rbac.authorization.k8s.io", .Kind = "ClusterRole", .Name = "role"};
  return rb;
}

// Every call below is recorded by the emulator in order and checked by index at the end, so
// adding, dropping or moving a call shifts those indices.
TEST(Clientset, RbacRequestsOnAClusterServingV1beta1) {
  auto f = Connect();
  ASSERT_TRUE(f);
  auto cs = k8s::Clientset::NewForConfig(f->config);
  ASSERT_TRUE(cs) << cs.error().text();
  auto rbs = (*cs)->RbacV1beta1().RoleBindings("default");

  // This not-found names the object, so the client takes it as the final answer and does not try
  // the v1 group. The total of seven requests at the end confirms that no extra one was sent.
  auto missing = rbs.Get("rb");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(k8s::IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().text(), "rolebindings.rbac.authorization.k8s.io \"rb\" not found");

  auto created = rbs.Create(Binding("rb"));
  ASSERT_TRUE(created) << created.error().text();
  auto again = rbs.Create(Binding("rb"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(k8s::IsAlreadyExists(again.error()));

  // In a JSON patch the path "/subjects/-" appends to an existing array. It works because Binding
  // already created one subject, which makes the count 2 and puts "sb" at index 1.
  const std::string patch =
      R"([{"op":"add","path":"/subjects/-","value":{"kind":"ServiceAccount","name":"sb","namespace":"ns"}}])";
  auto patched = rbs.Patch("rb", k8s::JSONPatchType, patch);
  ASSERT_TRUE(patched) << patched.error().text();
  ASSERT_TRUE(patched->Subjects);
  EXPECT_EQ(patched->Subjects->size(), 2u);
  auto got = rbs.Get("rb");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Subjects->at(1).Name, "sb");

  // Put places the object straight into the emulator and leaves no entry in the request log, so it
  // is not among the seven requests counted below.
  f->emu->Put({{"apiVersion", "rbac.authorization.k8s.io/v1beta1"},
               {"kind", "ClusterRoleBinding"},
               {"metadata", {{"name", "crb"}}},
               {"roleRef",
                {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "ClusterRole"}, {"name", "cluster-admin"}}}});
  EXPECT_TRUE((*cs)->RbacV1beta1().ClusterRoleBindings().Delete("crb"));
  // The second delete of the same name shows that the first one really removed the object.
  auto gone = (*cs)->RbacV1beta1().ClusterRoleBindings().Delete("crb");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(k8s::IsNotFound(gone.error()));

  // By index: 0 the failed get, 1 the create, 2 the duplicate create, 3 the patch, 4 the get after
  // it, 5 and 6 the two deletes.
  const std::vector<RecordedRequest> reqs = f->emu->Requests();
  ASSERT_EQ(reqs.size(), 7u);
  const std::string ns = "/apis/rbac.authorization.k8s.io/v1beta1/namespaces/default/rolebindings";
  EXPECT_EQ(reqs[0].method + " " + reqs[0].path, "GET " + ns + "/rb");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].path, "POST " + ns);
  EXPECT_EQ(reqs[1].content_type, "application/json");
  // The body is compared byte for byte: field order, the null creationTimestamp and the closing
  // newline all count. Any change to the encoder's output shows up here.
  EXPECT_EQ(
      reqs[1].body,
      R"({"kind":"RoleBinding","apiVersion":"rbac.authorization.k8s.io/v1beta1","metadata":{"name":"rb","namespace":"default","creationTimestamp":null},"subjects":[{"kind":"ServiceAccount","name":"sa","namespace":"ns"}],"roleRef":{"apiGroup":"rbac.authorization.k8s.io","kind":"ClusterRole","name":"role"}})"
      "\n");
  EXPECT_EQ(reqs[3].method + " " + reqs[3].path, "PATCH " + ns + "/rb");
  EXPECT_EQ(reqs[3].content_type, "application/json-patch+json");
  // A patch goes out exactly as the caller gave it, without the newline that ends the encoded
  // objects.
  EXPECT_EQ(reqs[3].body, patch);
  EXPECT_EQ(reqs[5].method + " " + reqs[5].path,
            "DELETE /apis/rbac.authorization.k8s.io/v1beta1/clusterrolebindings/crb");
  // The options carry the version of the RBAC group in use, so the same call sends v1 in the next
  // test.
  EXPECT_EQ(reqs[5].body, "{\"kind\":\"DeleteOptions\",\"apiVersion\":\"rbac.authorization.k8s.io/v1beta1\"}\n");
  EXPECT_EQ(reqs[5].content_type, "application/json");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.accept, "application/json, */*");
    EXPECT_EQ(r.query, "");
  }
}

// A server without v1beta1 costs one extra request: the first call is tried there, gets a
// not-found that names no object, and is repeated on v1. What was learned outlives the clientset,
// so later calls and later clientsets of the process skip v1beta1.
TEST(Clientset, RbacMovesToV1WhenV1beta1IsNotServed) {
  auto f = Connect({.serve_v1beta1 = false});
  ASSERT_TRUE(f);
  auto cs = k8s::Clientset::NewForConfig(f->config);
  ASSERT_TRUE(cs);
  auto rbs = (*cs)->RbacV1beta1().RoleBindings("default");
  // This single call makes two requests, the one to v1beta1 and its repeat on v1. The caller sees
  // only the second answer.
  auto missing = rbs.Get("rb");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(k8s::IsNotFound(missing.error()));  // the ordinary not-found, from v1
  ASSERT_TRUE(rbs.Create(Binding("rb")));
  auto gone = (*cs)->RbacV1beta1().ClusterRoleBindings().Delete("nothing");
  EXPECT_TRUE(!gone && k8s::IsNotFound(gone.error()));

  // A second clientset of the process goes to v1 at once.
  auto cs2 = k8s::Clientset::NewForConfig(f->config);
  ASSERT_TRUE(cs2);
  // The binding found here is the one created through the first clientset, which shows that both
  // work on v1.
  ASSERT_TRUE((*cs2)->RbacV1beta1().RoleBindings("default").Get("rb"));

  const auto reqs = f->emu->Requests();
  std::vector<std::string> lines;
  for (const auto& r : reqs) lines.push_back(r.method + " " + r.path);
  const std::string b = "/apis/rbac.authorization.k8s.io/v1beta1", v = "/apis/rbac.authorization.k8s.io/v1";
  // Four calls that reach the server by way of Get, Create, Delete and the second clientset's Get
  // give five lines, since only the first Get is sent twice.
  EXPECT_EQ(lines, (std::vector<std::string>{"GET " + b + "/namespaces/default/rolebindings/rb",
                                             "GET " + v + "/namespaces/default/rolebindings/rb",
                                             "POST " + v + "/namespaces/default/rolebindings",
                                             "DELETE " + v + "/clusterrolebindings/nothing",
                                             "GET " + v + "/namespaces/default/rolebindings/rb"}));
  ASSERT_EQ(reqs.size(), 5u);
  // The body has to move to v1 together with the path. The closing quote and comma in the searched
  // text matter: without them "v1beta1" would match as well.
  EXPECT_NE(reqs[2].body.find(R"("apiVersion":"rbac.authorization.k8s.io/v1",)"), std::string::npos) << reqs[2].body;
  EXPECT_EQ(reqs[3].body, "{\"kind\":\"DeleteOptions\",\"apiVersion\":\"rbac.authorization.k8s.io/v1\"}\n");
}

// A 404 alone must not trigger the move to v1. What tells the cases apart is whether the answer's
// details name something: here they name the namespace, so the group version is served and only
// the object's surroundings are missing.
TEST(Clientset, NamedNotFoundIsNoFallback) {
  auto f = Connect();
  ASSERT_TRUE(f);
  // A create in a namespace that is missing names the namespace: an ordinary not-found.
  Fault named = Fault::StatusAnswer("POST", "/apis/rbac.authorization.k8s.io/v1beta1/", 404, "NotFound",
                                    "namespaces \"default\" not found");
  // The name in the details is what this test turns on; the message text alone is only passed
  // through to the caller.
  named.details = Fault::Details::kNamed;
  named.details_name = "default";
  f->emu->AddFault(named);
  auto cs = k8s::Clientset::NewForConfig(f->config);
  ASSERT_TRUE(cs);
  auto r = (*cs)->RbacV1beta1().RoleBindings("default").Create(Binding("rb"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(k8s::IsNotFound(r.error()));
  EXPECT_EQ(r.error().text(), "namespaces \"default\" not found");
  // One request means that the create was not repeated on v1.
  EXPECT_EQ(f->emu->Requests().size(), 1u);
}

TEST(RestClient, ConfigureClientSetsTheResourceGroup) {
  auto f = Connect({.install_korvane_crds = true});
  ASSERT_TRUE(f);
  // KorvaneConfig copies the connection's configuration before changing it, so the fixture's own
  // configuration stays as it was.
  k8s::RestConfig cfg = KorvaneConfig(*f);
  EXPECT_EQ(cfg.GroupVersionValue.String(), "korvane.io/v1");
  EXPECT_EQ(cfg.APIPath, "/apis");
  EXPECT_EQ(cfg.ContentType, "application/json");
  EXPECT_TRUE(cfg.NegotiatedSerializer.direct);
  auto c = k8s::RESTClient::New(cfg);
  ASSERT_TRUE(c);
  auto body = (*c)->Get()
                  .Namespace("default")
                  .Resource("functions")
                  .Param("limit", "5")
                  .Param("labelSelector", "a in (b c)")
                  .Do();
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_NE(body->find("\"FunctionList\""), std::string::npos) << *body;
  const auto reqs = f->emu->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/apis/korvane.io/v1/namespaces/default/functions");
  // Parameters are sorted by key, so labelSelector comes before limit although it was added
  // second. Spaces become "+" and the parentheses %28 and %29, unlike in path segments, where a
  // space becomes %20.
  EXPECT_EQ(reqs[0].query, "labelSelector=a+in+%28b+c%29&limit=5");
}

// When the body is no Status, the client builds the reason and message from the HTTP code, the
// verb and the resource. Each case is run through Do, and the GET cases a second time through
// Watch.
TEST(RestClient, ErrorClassesOfAnswersWithoutStatus) {
  auto f = Connect({.install_korvane_crds = true});
  ASSERT_TRUE(f);
  auto c = k8s::RESTClient::New(KorvaneConfig(*f));
  ASSERT_TRUE(c);
  struct Case {
    std::string method;
    int code;
    std::string body, reason, message;
  };
  // A 409 is read by verb: a POST means the object already exists, while a PUT means a conflicting
  // change. The message ends with the lower-case verb, the resource with its group, and the
  // object's name when one was set, as in the PUT case. The body reaches the text only for the
  // 500, trimmed from "  boom \n" to "boom". Codes without a reason of their own leave it empty.
  const std::vector<Case> cases = {
      {"GET", 404, "404 page not found", "NotFound",
       "the server could not find the requested resource (get functions.korvane.io)"},
      {"POST", 409, "taken", "AlreadyExists", "the server reported a conflict (post functions.korvane.io)"},
      {"PUT", 409, "stale", "Conflict", "the server reported a conflict (put functions.korvane.io f)"},
      {"GET", 500, "  boom \n", "InternalError",
       "an error on the server (\"boom\") has prevented the request from succeeding (get functions.korvane.io)"},
      {"GET", 401, "no", "Unauthorized",
       "the server has asked for the client to provide credentials (get functions.korvane.io)"},
      {"GET", 418, "tea", "",
       "the server responded with the status code 418 but did not return more information (get functions.korvane.io)"},
      // Success is 200 to 206 only: a multi-status or a redirect (never followed) is an error.
      {"GET", 207, "multi", "",
       "the server responded with the status code 207 but did not return more information (get functions.korvane.io)"},
      {"GET", 300, "choices", "",
       "the server responded with the status code 300 but did not return more information (get functions.korvane.io)"},
      {"POST", 302, "moved", "",
       "the server responded with the status code 302 but did not return more information (post functions.korvane.io)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method + " " + std::to_string(k.code));
    // A fault added this way answers one request and is then used up, which is why the watch below
    // adds its own.
    f->emu->AddFault(Fault::PlainText(k.method, "/apis/korvane.io/", k.code, k.body));
    k8s::Request r = (*c)->Verb(k.method);
    // The empty namespace of the GET cases is accepted and asks across all namespaces. The fault
    // matches by path prefix, so it catches requests with and without a namespace.
    r.Namespace(k.method == "GET" ? "" : "default").Resource("functions");
    if (k.method == "PUT") r.Name("f");
    if (k.method != "GET") r.Body(std::string("{}"));
    auto res = r.Do();
    ASSERT_FALSE(res);
    // This has to be an ASSERT, since the lines after it read through the optional answer.
    ASSERT_TRUE(res.error().answer);
    EXPECT_EQ(res.error().answer->reason, k.reason);
    EXPECT_EQ(res.error().answer->code, k.code);
    EXPECT_FALSE(res.error().answer->from_status);
    EXPECT_FALSE(res.error().answer->details);
    EXPECT_EQ(res.error().text(), k.message);
    // The three predicates are compared with the expected reason, so at most one of them holds in
    // each case, and none for the 401, 418, 500, 207, 300 and 302 answers.
    EXPECT_EQ(k8s::IsNotFound(res.error()), k.reason == "NotFound");
    EXPECT_EQ(k8s::IsAlreadyExists(res.error()), k.reason == "AlreadyExists");
    EXPECT_EQ(k8s::IsConflict(res.error()), k.reason == "Conflict");
    // The other verbs have no watch form, so only the GET cases go on.
    if (k.method != "GET") continue;
    // A watch takes the same answers as errors, handing nothing to its sink.
    f->emu->AddFault(Fault::PlainText(k.method, "/apis/korvane.io/", k.code, k.body));
    bool handed = false;
    // The expected message is the same as for the plain GET: the "watch" prefix changes the path
    // but does not appear in the error text.
    auto watched = (*c)->Get().Prefix("watch").Resource("functions").Watch([&](std::string_view) {
      return handed = true;
    });
    ASSERT_FALSE(watched);
    ASSERT_TRUE(watched.error().answer);
    EXPECT_EQ(watched.error().answer->code, k.code);
    EXPECT_EQ(watched.error().text(), k.message);
    EXPECT_FALSE(handed);
  }
  // A Status answer is the error as the server wrote it.
  f->emu->AddFault(Fault::StatusAnswer("GET", "/apis/korvane.io/", 409, "Conflict", "it changed"));
  // Unlike the plain-text answers above, the message stands alone here, with no verb or resource
  // added to it.
  auto res = (*c)->Get().Resource("functions").Do();
  ASSERT_FALSE(res);
  EXPECT_TRUE(k8s::IsConflict(res.error()));
  ASSERT_TRUE(res.error().answer);
  EXPECT_TRUE(res.error().answer->from_status);
  EXPECT_EQ(res.error().answer->code, 409);
  EXPECT_EQ(res.error().text(), "it changed");
}

// A failure Status is carried as the server's typed answer beside its message (code, reason,
// details); any other body, a Status of success among them, leaves the answer to the code.
TEST(RestClient, StatusAnswersAreCarriedTyped) {
  auto f = Connect({.install_korvane_crds = true});
  ASSERT_TRUE(f);
  auto c = k8s::RESTClient::New(KorvaneConfig(*f));
  ASSERT_TRUE(c);
  struct Case {
    const char* name;
    Fault fault;
    bool from_status;
    std::string reason, message;
    // An absent optional means the Status had no details at all, which is kept apart from details
    // that are present but empty.
    std::optional<ServerAnswer::Details> details;
  };
  Fault no_details = Fault::StatusAnswer("GET", "/apis/korvane.io/", 403, "Forbidden", "not yours");
  Fault empty_details = Fault::StatusAnswer("GET", "/apis/korvane.io/", 404, "NotFound", "gone");
  // A details object without content must arrive as an engaged optional with blank fields, not as
  // nullopt.
  empty_details.details = Fault::Details::kEmpty;
  Fault named = Fault::StatusAnswer("GET", "/apis/korvane.io/", 404, "NotFound", "functions \"f\" not found");
  named.details = Fault::Details::kNamed;
  named.details_name = "f";
  // The hand-written Status carries a reason the client does not know and no code: the reason is
  // passed on as it stands, and the code, 422, comes from the HTTP answer. The last two bodies
  // fail on one field each, a status of "Success" and a kind other than "Status", so their message
  // "m" is ignored and the text is built from the 404 instead.
  const std::vector<Case> cases = {
      {"no details", no_details, true, "Forbidden", "not yours", std::nullopt},
      {"empty details", empty_details, true, "NotFound", "gone", ServerAnswer::Details{}},
      {"named", named, true, "NotFound", "functions \"f\" not found",
       ServerAnswer::Details{.name = "f", .group = "korvane.io", .kind = "functions"}},
      {"hand-written Status",
       Fault::PlainText(
           "GET", "/apis/korvane.io/", 422,
           R"({"kind":"Status","status":"Failure","message":"m","reason":"Odd","details":{"name":"x","retryAfterSeconds":3}})"),
       true, "Odd", "m", ServerAnswer::Details{.name = "x", .retry_after_seconds = 3}},
      {"success Status",
       Fault::PlainText("GET", "/apis/korvane.io/", 404, R"({"kind":"Status","status":"Success","message":"m"})"),
       false, "NotFound", "the server could not find the requested resource (get functions.korvane.io)", std::nullopt},
      {"other kind",
       Fault::PlainText("GET", "/apis/korvane.io/", 404, R"({"kind":"Function","status":"Failure","message":"m"})"),
       false, "NotFound", "the server could not find the requested resource (get functions.korvane.io)", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    f->emu->AddFault(k.fault);
    auto res = (*c)->Get().Resource("functions").Do();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), k.message);
    ASSERT_TRUE(res.error().answer);
    const ServerAnswer& a = *res.error().answer;
    EXPECT_EQ(a.code, k.fault.code);
    EXPECT_EQ(a.from_status, k.from_status);
    EXPECT_EQ(a.reason, k.reason);
    // Stopping here on a mismatch keeps the block below from reading details that are not there.
    ASSERT_EQ(a.details.has_value(), k.details.has_value());
    if (k.details) {
      EXPECT_EQ(a.details->name, k.details->name);
      EXPECT_EQ(a.details->group, k.details->group);
      EXPECT_EQ(a.details->kind, k.details->kind);
      EXPECT_EQ(a.details->retry_after_seconds, k.details->retry_after_seconds);
    }
  }
}

// A bad segment does not fail in the builder call that sets it. The request keeps the error and Do
// returns it in place of sending anything.
TEST(RestClient, PathSegmentChecksSendNothing) {
  auto f = Connect({.install_korvane_crds = true});
  ASSERT_TRUE(f);
  auto c = k8s::RESTClient::New(KorvaneConfig(*f));
  ASSERT_TRUE(c);
  struct Case {
    std::string ns, name, message;
  };
  // All the faults of a segment are listed in one message, in a fixed order: "a%/b" names '/'
  // first although '%' stands earlier in it. The offending value is printed quoted, so the quote
  // in x"y/ appears with a backslash before it. An empty name is an error, whereas an empty
  // namespace is accepted.
  const std::vector<Case> cases = {
      {"default", "", "resource name may not be empty"},
      {"default", "a/b", "invalid resource name \"a/b\": [may not contain '/']"},
      {"default", "a%/b", "invalid resource name \"a%/b\": [may not contain '/' may not contain '%']"},
      {"default", "..", "invalid resource name \"..\": [may not be '..']"},
      {".", "f", "invalid namespace \".\": [may not be '.']"},
      {"x\"y/", "f", "invalid namespace \"x\\\"y/\": [may not contain '/']"},
  };
  for (const Case& k : cases) {
    auto res = (*c)->Get().Namespace(k.ns).Resource("functions").Name(k.name).Do();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), k.message);
  }
  // The log is checked once after the loop, so it covers all the cases together.
  EXPECT_TRUE(f->emu->Requests().empty());
}

TEST(RestClient, PathSegmentsAreEscapedAsGoPathEscapeDoes) {
  auto f = Connect({.install_korvane_crds = true});
  ASSERT_TRUE(f);
  auto c = k8s::RESTClient::New(KorvaneConfig(*f));
  ASSERT_TRUE(c);
  struct Case {
    std::string name, escaped;
  };
  // Letters, digits and "-", ".", "_", "~" stay as they are, as do "$&+=:@". Other characters are
  // escaped byte by byte with upper-case hex digits, so "é", two bytes in UTF-8, becomes %C3%A9.
  // Neither "/" nor "%" can appear here, because the segment checks refuse them.
  const std::vector<Case> cases = {
      {"plain-name.v1_x~", "plain-name.v1_x~"},
      {"a!b*c'd(e)f", "a%21b%2Ac%27d%28e%29f"},
      {"semi;comma,", "semi%3Bcomma%2C"},
      {"kept$&+=:@", "kept$&+=:@"},
      {"sp ace?#[]", "sp%20ace%3F%23%5B%5D"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"caf\u00e9", "caf%C3%A9"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Clearing the log makes the single request found below the one of this case.
    f->emu->ClearRequests();
    auto req = (*c)->Get().Namespace("default").Resource("functions").Name(k.name);
    // URL gives the path without the server's address, and can be read before the request is sent.
    EXPECT_EQ(req.URL(), "/apis/korvane.io/v1/namespaces/default/functions/" + k.escaped);
    auto res = req.Do();
    ASSERT_FALSE(res);
    // No function exists in this emulator, so a not-found shows that the escaped path was
    // understood as an object's name.
    EXPECT_TRUE(k8s::IsNotFound(res.error())) << res.error().text();
    // The server reads back exactly the name that was asked for.
    const auto reqs = f->emu->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/apis/korvane.io/v1/namespaces/default/functions/" + k.name);
  }
}

TEST(RestClient, OverlongHeaderLineIsReportedAsSuch) {
  auto f = Connect({.install_korvane_crds = true});
  ASSERT_TRUE(f);
  auto c = k8s::RESTClient::New(KorvaneConfig(*f));
  ASSERT_TRUE(c);
  struct Case {
    size_t header_bytes;
    bool fails;
  };
  // The limit is on one header line (name, value and line end), at 100 KiB.
  const std::vector<Case> cases = {{90 * 1024, false}, {101 * 1024, true}, {1 << 20, true}, {90 * 1024, false}};
  // The small header comes both before and after the two oversized ones, so the last case also
  // shows that a failure leaves the client usable.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.header_bytes);
    Fault fault = Fault::StatusAnswer("GET", "/apis/korvane.io/v1/namespaces/default/functions", 404, "NotFound",
                                      "padded answer");
    fault.header_bytes = k.header_bytes;
    f->emu->AddFault(fault);
    auto res = (*c)->Get().Namespace("default").Resource("functions").Do();
    ASSERT_FALSE(res);
    if (k.fails) {
      // This text is the client's own: the server's 404 and its message are lost, because the
      // answer could not be read to the end of its headers.
      EXPECT_EQ(res.error().text(), "Get \"" + f->emu->url() +
                                        "/apis/korvane.io/v1/namespaces/default/functions\": the server's answer has a "
                                        "header line longer than 100 KiB, more than this client reads");
    } else {
      EXPECT_EQ(res.error().text(), "padded answer");
    }
  }
  // The connection is still good for the next request.
  EXPECT_TRUE((*c)->Get().Namespace("default").Resource("functions").Do());
}

TEST(RestClient, SilentConnectionFails) {
  auto f = Connect({.install_korvane_crds = true});
  ASSERT_TRUE(f);
  k8s::RestConfig cfg = KorvaneConfig(*f);
  // The limit is far below the 30 seconds of the stall, so the error can only come from the limit.
  // The "2 seconds" in the expected text is this value.
  cfg.IdleTimeout = std::chrono::seconds(2);
  auto c = k8s::RESTClient::New(cfg);
  ASSERT_TRUE(c);
  f->emu->AddFault(Fault::Stall("GET", "/apis/korvane.io/", std::chrono::seconds(30)));
  auto res = (*c)->Get().Resource("functions").Do();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(),
            "Get \"" + f->emu->url() +
                "/apis/korvane.io/v1/functions\": the connection stayed silent for 2 seconds; the API "
                "server did not answer in time");
  // The client gave up after 2 seconds, so the emulator may still be holding the stalled answer
  // when it is stopped.
  f->emu->Stop();
}

// Watch blocks this thread until the sink returns false, so the objects have to be created from a
// second thread.
TEST(RestClient, WatchHandsOverEachEvent) {
  auto f = Connect({.install_korvane_crds = true});
  ASSERT_TRUE(f);
  auto c = k8s::RESTClient::New(KorvaneConfig(*f));
  ASSERT_TRUE(c);
  std::vector<std::string> events;
  // The flag stays false throughout: this watch is ended by the sink and not by cancellation.
  std::atomic<bool> cancel{false};
  std::thread writer([&] {
    for (int i = 0; i < 2; ++i) {
      // The pauses give the watch time to open and keep the two objects apart, f0 first and then
      // f1.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      f->emu->Put({{"apiVersion", "korvane.io/v1"},
                   {"kind", "Function"},
                   {"metadata", {{"name", i == 0 ? "f0" : "f1"}, {"namespace", "default"}}},
                   {"spec", emulator::Json::object()}});
    }
  });
  auto res = (*c)->Get()
                 .Prefix("watch")
                 .Namespace("default")
                 .Resource("functions")
                 .Watch(
                     [&](std::string_view v) {
                       // The view is copied into a string, because the events are read after the
                       // watch has returned.
                       events.emplace_back(v);
                       // After the first event the size is 1 and the watch goes on; after the
                       // second it is 2, and returning false ends it.
                       return events.size() < 2;
                     },
                     &cancel);
  // The join comes before any ASSERT, since leaving the test with the thread still joinable would
  // end the whole process.
  writer.join();
  // A watch stopped by its sink counts as a success, not as an error.
  ASSERT_TRUE(res) << res.error().text();
  ASSERT_EQ(events.size(), 2u);
  // Searching backwards from position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(events[0].rfind("{\"type\":\"ADDED\"", 0), 0u) << events[0];
  EXPECT_NE(events[1].find("\"f1\""), std::string::npos) << events[1];
  EXPECT_EQ(f->emu->Requests().at(0).path, "/apis/korvane.io/v1/watch/namespaces/default/functions");
}

TEST(JsonValueSplitter, SplitsConsecutiveValuesAcrossChunks) {
  // The splitter keeps an unfinished value between calls, so the same object has to take the
  // chunks of one stream in order.
  k8s::JsonValueSplitter s;
  std::vector<std::string> got;
  auto sink = [&](std::string_view v) {
    got.emplace_back(v);
    return true;
  };
  // The first value holds braces and an escaped quote inside a string, and none of them may end it
  // early. The newline between the values is dropped, and {"b":[1,{ stays pending.
  EXPECT_TRUE(s.Feed("{\"a\":\"}\\\"{\"}\n{\"b\":[1,{", sink));
  // The first three characters complete the pending value as {"b":[1,{}]}, and {"c":1} follows at
  // once without a separator.
  EXPECT_TRUE(s.Feed("}]}{\"c\":1}", sink));
  EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":\"}\\\"{\"}", "{\"b\":[1,{}]}", "{\"c\":1}"}));
  // Text that cannot begin a value makes Feed return false with an error set, although the sink
  // itself returned true each time.
  EXPECT_FALSE(s.Feed("oops", sink));
  EXPECT_FALSE(s.error().empty());
}

}  // namespace
}  // namespace vantrell::k8stest
