// Requests and answers of the typed clients: paths, queries, bodies and headers as the emulator
// received them, round trips of every kind, request-building errors and error answers.
#include <functional>
#include <string>
#include <vector>

#include "crd/client.h"
#include "k8s/errors.h"
#include "tests/crd/crd_harness.h"

namespace vantrell::crdtest {
namespace {

using emulator::Fault;
using emulator::Json;

Json FunctionJson(const std::string& ns, const std::string& name) {
  return Json{{"apiVersion", "korvane.io/v1"},
              {"kind", "Function"},
              {"metadata", {{"name", name}, {"namespace", ns}}},
              {"spec", Json::object()}};
}

// ---- paths ----------------------------------------------------------------------------------

struct PathCase {
  std::string name;
  std::string ns;
  // The table's generic lambdas are instantiated with this interface. An ASSERT inside one returns
  // from that lambda alone, so the request checks after the call still run.
  std::function<void(crd::FunctionInterface&)> call;
  std::string method;
  std::string path;
};

TEST_F(CrdTest, RequestPathsFollowNamespaceResourceAndName) {
  ASSERT_TRUE(emu_->Put(FunctionJson("a", "f1")).empty());
  const std::vector<PathCase> cases = {
      {"ListAllNamespaces", "", [](auto& c) { ASSERT_TRUE(c.List({})); }, "GET", "/apis/korvane.io/v1/functions"},
      {"ListOneNamespace", "default", [](auto& c) { ASSERT_TRUE(c.List({})); }, "GET",
       "/apis/korvane.io/v1/namespaces/default/functions"},
      {"Get", "a", [](auto& c) { ASSERT_TRUE(c.Get("f1")); }, "GET", "/apis/korvane.io/v1/namespaces/a/functions/f1"},
      {"Create", "a", [](auto& c) { ASSERT_TRUE(c.Create(MakeFunction("a", "f2"))); }, "POST",
       "/apis/korvane.io/v1/namespaces/a/functions"},
      {"UpdateUsesMetadataName", "a",
       [](auto& c) {
         auto f = c.Get("f1");
         ASSERT_TRUE(f);
         ASSERT_TRUE(c.Update(*f));
       },
       "PUT", "/apis/korvane.io/v1/namespaces/a/functions/f1"},
      {"Delete", "a", [](auto& c) { ASSERT_TRUE(c.Delete("f2", nullptr)); }, "DELETE",
       "/apis/korvane.io/v1/namespaces/a/functions/f2"},
      {"WatchOneNamespace", "a", [](auto& c) { ASSERT_TRUE(c.Watch({})); }, "GET",
       "/apis/korvane.io/v1/watch/namespaces/a/functions"},
      {"WatchAllNamespaces", "", [](auto& c) { ASSERT_TRUE(c.Watch({})); }, "GET",
       "/apis/korvane.io/v1/watch/functions"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto functions = client_.Functions(tc.ns);
    emu_->ClearRequests();
    tc.call(*functions);
    const auto reqs = Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().method, tc.method);
    EXPECT_EQ(reqs.back().path, tc.path);
    EXPECT_EQ(reqs.back().query, "");
  }
}

TEST_F(CrdTest, ListOfEmptyNamespaceIsSuccessWithoutItems) {
  auto list = client_.Functions("default")->List({});
  ASSERT_TRUE(list) << list.error().text();
  // Items may be absent or present and empty; callers must be ready for both when nothing matches.
  EXPECT_TRUE(!list->Items || list->Items->empty());
}

// ---- queries --------------------------------------------------------------------------------

struct QueryCase {
  std::string name;
  k8s::ListOptions options;
  std::string query;
};

std::vector<QueryCase> QueryCases() {
  k8s::ListOptions selector_limit;
  selector_limit.LabelSelector = "app=web";
  selector_limit.Limit = 5;
  k8s::ListOptions escaped;
  // A space becomes "+", and the brackets, comma, "!" and "=" become percent escapes, so "x!=y" is
  // sent as "x%21%3Dy".
  escaped.LabelSelector = "tier in (a b),x!=y";
  k8s::ListOptions timeout_zero;
  // Zero is a set value here, distinct from an unset field: it must reach the server as
  // timeoutSeconds=0, while the empty options send no query at all.
  timeout_zero.TimeoutSeconds = 0;
  // Sets the fields in an order other than that of the query, which is sorted by parameter name:
  // continue comes first although it is assigned last.
  k8s::ListOptions every;
  every.TypeMeta = {"ListOptions", "korvane.io/v1"};  // never sent
  every.LabelSelector = "a=b";
  every.FieldSelector = "metadata.name=f";
  every.IncludeUninitialized = true;
  every.ResourceVersion = "7";
  every.TimeoutSeconds = 30;
  every.Limit = 2;
  every.Continue = "tok en";
  k8s::ListOptions watch_flag;  // the emulator then streams a list too: ended at once by timeoutSeconds=0
  watch_flag.Watch = true;
  watch_flag.TimeoutSeconds = 0;
  return {
      {"Empty", {}, ""},
      {"SelectorAndLimitInNameOrder", selector_limit, "labelSelector=app%3Dweb&limit=5"},
      {"EscapedLikeAUrlQuery", escaped, "labelSelector=tier+in+%28a+b%29%2Cx%21%3Dy"},
      {"TimeoutZeroIsSent", timeout_zero, "timeoutSeconds=0"},
      {"EveryFieldSorted", every,
       "continue=tok+en&fieldSelector=metadata.name%3Df&includeUninitialized=true&labelSelector=a%3Db&limit=2&"
       "resourceVersion=7&timeoutSeconds=30"},
      {"WatchFlagSentWhenSet", watch_flag, "timeoutSeconds=0&watch=true"},
  };
}

// The same options must give the same query for List and Watch; only the path differs. Watch
// doesn't add watch=true by itself: with empty options its query is empty too, since the /watch/
// path segment already marks the request.
TEST_F(CrdTest, ListAndWatchQueriesComeFromListOptions) {
  auto functions = client_.Functions("q");
  for (const auto& tc : QueryCases()) {
    SCOPED_TRACE(tc.name);
    emu_->ClearRequests();
    (void)functions->List(tc.options);  // the answer depends on the emulator's reading of it
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/apis/korvane.io/v1/namespaces/q/functions");
    EXPECT_EQ(reqs[0].query, tc.query);

    emu_->ClearRequests();
    // A failed watch is accepted, because only the request matters here. One that opened is
    // stopped at once, so that no stream stays open into the next row.
    if (auto w = functions->Watch(tc.options)) (*w)->Stop();
    reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/apis/korvane.io/v1/watch/namespaces/q/functions");
    EXPECT_EQ(reqs[0].query, tc.query);
  }
}

// ---- bodies and headers ---------------------------------------------------------------------

TEST_F(CrdTest, CreateSendsWireBodyAndHeadersAndLeavesTheObjectUnchanged) {
  v1::Function f = MakeFunction("b", "f-body");
  f.TypeMeta = {"Something", "else/v9"};
  f.Metadata.Labels = std::map<std::string, std::string>{{"note", "<&>"}};
  const v1::Function before = f;

  auto created = client_.Functions("b")->Create(f);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(f.TypeMeta.Kind, before.TypeMeta.Kind);
  EXPECT_EQ(f.TypeMeta.APIVersion, before.TypeMeta.APIVersion);
  EXPECT_EQ(support::EncodeJson(f), support::EncodeJson(before));
  // The server's copy, not the object passed in.
  EXPECT_FALSE(created->Metadata.ResourceVersion.empty());
  EXPECT_FALSE(created->Metadata.UID.empty());
  EXPECT_EQ(created->TypeMeta.Kind, "");
  EXPECT_EQ(created->TypeMeta.APIVersion, "");

  const auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.accept, "application/json, */*");
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(
      r.body,
      "{\"kind\":\"Function\",\"apiVersion\":\"korvane.io/v1\",\"metadata\":{\"name\":\"f-body\",\"namespace\":\"b\","
      "\"creationTimestamp\":null,\"labels\":{\"note\":\"\\u003c\\u0026\\u003e\"}},\"spec\":" +
          support::EncodeJson(f.Spec) + "}\n");
}

TEST_F(CrdTest, UpdateSendsWireBodyAndLeavesTheObjectUnchanged) {
  auto functions = client_.Functions("u");
  auto created = functions->Create(MakeFunction("u", "f-up"));
  ASSERT_TRUE(created);
  // Has an empty TypeMeta, as Create returned it. Update must still send the kind and version, and
  // must not fill them in on this object.
  v1::Function f = *created;
  f.Metadata.Labels = std::map<std::string, std::string>{{"v", "2"}};
  emu_->ClearRequests();
  auto updated = functions->Update(f);
  ASSERT_TRUE(updated) << updated.error().text();
  EXPECT_EQ(f.TypeMeta.Kind, "");
  EXPECT_EQ(f.TypeMeta.APIVersion, "");
  // The update must return the server's new version; a caller that kept the old object would hold
  // an outdated one.
  EXPECT_NE(updated->Metadata.ResourceVersion, f.Metadata.ResourceVersion);
  ASSERT_TRUE(updated->Metadata.Labels);
  EXPECT_EQ(updated->Metadata.Labels->at("v"), "2");
  const auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].content_type, "application/json");
  // rfind with position 0 looks for a match at the very start, so a result of 0 means "starts
  // with".
  EXPECT_EQ(reqs[0].body.rfind("{\"kind\":\"Function\",\"apiVersion\":\"korvane.io/v1\",", 0), 0u) << reqs[0].body;
  EXPECT_EQ(reqs[0].body.back(), '\n');
}

TEST_F(CrdTest, DeleteSendsOptionsOnlyWhenGiven) {
  auto functions = client_.Functions("d");
  k8s::DeleteOptions options;
  // Set to zero rather than left unset, so gracePeriodSeconds must appear in the body. Dropping
  // zero values would change what the server is asked to do.
  options.GracePeriodSeconds = 0;
  options.PropagationPolicy = std::string(k8s::DeletePropagationForeground);
  struct Case {
    std::string name;
    // A pointer, because null means that no options were given: the request then has neither body
    // nor content type. The non-null row points at the local above, which outlives the table.
    const k8s::DeleteOptions* options;
    std::string body;
    std::string content_type;
  };
  const std::vector<Case> cases = {
      {"Null", nullptr, "", ""},
      {"Given", &options,
       "{\"kind\":\"DeleteOptions\",\"apiVersion\":\"korvane.io/v1\",\"gracePeriodSeconds\":0,"
       "\"propagationPolicy\":\"Foreground\"}\n",
       "application/json"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each pass deletes the object, so it has to be created again. The clear that follows removes
    // this POST from the count.
    ASSERT_TRUE(functions->Create(MakeFunction("d", "gone")));
    emu_->ClearRequests();
    auto deleted = functions->Delete("gone", tc.options);
    ASSERT_TRUE(deleted) << deleted.error().text();
    const auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "DELETE");
    EXPECT_EQ(reqs[0].body, tc.body);
    EXPECT_EQ(reqs[0].content_type, tc.content_type);
    EXPECT_EQ(reqs[0].accept, "application/json, */*");
    // Asks the emulator's store directly, which confirms the deletion without sending another
    // request.
    EXPECT_FALSE(emu_->Get("korvane.io", "functions", "d", "gone"));
  }
  // The body named DeleteOptions, yet the caller's options still hold no kind, so the same options
  // can be passed again.
  EXPECT_EQ(options.TypeMeta.Kind, "");
}

TEST_F(CrdTest, RequestsWithoutBodyCarryNoContentType) {
  // Seeded through the emulator, so the two requests counted below are exactly the Get and the
  // List.
  ASSERT_TRUE(emu_->Put(FunctionJson("h", "f")).empty());
  auto functions = client_.Functions("h");
  ASSERT_TRUE(functions->Get("f"));
  ASSERT_TRUE(functions->List({}));
  const auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.accept, "application/json, */*");
    EXPECT_EQ(r.content_type, "");
    EXPECT_EQ(r.body, "");
  }
}

// ---- round trips of every kind --------------------------------------------------------------

struct KindCase {
  std::string kind;
  std::string resource;
  std::function<void(CrdTest&, const crd::KorvaneClient&, emulator::Emulator&, const std::string&, const std::string&)>
      run;
};

// Takes one object through create, get, update, list, delete and a last get. The caller checks
// these six requests by position, so adding or moving a call here means changing its table as
// well. The namespace "rt" must hold no other object of this resource, because the list is
// expected to have exactly one item.
template <class K, class L>
void RoundTrip(crd::ResourceInterface<K, L>& client, emulator::Emulator& emu, const std::string& kind,
               const std::string& resource) {
  K object;
  object.Metadata.Name = "rt-" + resource;
  object.Metadata.Namespace = "rt";
  // Values that fit no kind, to show for each type that the client neither sends them nor changes
  // them in the caller's object.
  object.TypeMeta = {"Left", "as/is"};
  const std::string before = support::EncodeJson(object);

  auto created = client.Create(object);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(support::EncodeJson(object), before);
  EXPECT_EQ(created->Metadata.Name, object.Metadata.Name);
  EXPECT_FALSE(created->Metadata.ResourceVersion.empty());
  EXPECT_TRUE(created->TypeMeta.Kind.empty() && created->TypeMeta.APIVersion.empty());
  const auto stored = emu.Get("korvane.io", resource, "rt", object.Metadata.Name);
  ASSERT_TRUE(stored);
  // The server stored the right kind although the object passed in said "Left".
  EXPECT_EQ((*stored)["kind"], kind);

  auto got = client.Get(object.Metadata.Name);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Metadata.UID, created->Metadata.UID);
  EXPECT_TRUE(got->TypeMeta.Kind.empty() && got->TypeMeta.APIVersion.empty());

  // Copied from the read object, so the update carries the resource version the server handed out,
  // and the version compared below is the one before the change.
  K changed = *got;
  changed.Metadata.Labels = std::map<std::string, std::string>{{"round", "trip"}};
  auto updated = client.Update(changed);
  ASSERT_TRUE(updated) << updated.error().text();
  ASSERT_TRUE(updated->Metadata.Labels);
  EXPECT_EQ(updated->Metadata.Labels->at("round"), "trip");
  EXPECT_NE(updated->Metadata.ResourceVersion, got->Metadata.ResourceVersion);

  auto list = client.List({});
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_TRUE(list->TypeMeta.Kind.empty() && list->TypeMeta.APIVersion.empty());
  ASSERT_TRUE(list->Items);
  ASSERT_EQ(list->Items->size(), 1u);
  // Items keep the kind and version, while the list itself and single results come back without
  // them. Code that moves an item between the two uses can't rely on TypeMeta being the same.
  EXPECT_EQ(list->Items->at(0).TypeMeta.Kind, kind);
  EXPECT_EQ(list->Items->at(0).TypeMeta.APIVersion, "korvane.io/v1");
  // The list must show the updated object, not the state from the create.
  EXPECT_EQ(list->Items->at(0).Metadata.ResourceVersion, updated->Metadata.ResourceVersion);

  ASSERT_TRUE(client.Delete(object.Metadata.Name, nullptr));
  auto after = client.Get(object.Metadata.Name);
  ASSERT_FALSE(after);
  // The last get proves the deletion and also that the error is classified as not found, not
  // merely that some error came back.
  EXPECT_TRUE(k8s::IsNotFound(after.error())) << after.error().text();
}

template <class Getter>
KindCase Kind(std::string kind, std::string resource, Getter getter) {
  return {kind, resource,
          [getter](CrdTest&, const crd::KorvaneClient& c, emulator::Emulator& emu, const std::string& k,
                   const std::string& r) {
            auto client = getter(c);
            RoundTrip(*client, emu, k, r);
          }};
}

TEST_F(CrdTest, EveryKindRoundTripsThroughCreateGetUpdateListDelete) {
  const std::vector<KindCase> cases = {
      Kind("Function", "functions", [](const crd::KorvaneClient& c) { return c.Functions("rt"); }),
      Kind("Environment", "environments", [](const crd::KorvaneClient& c) { return c.Environments("rt"); }),
      Kind("HTTPTrigger", "httptriggers", [](const crd::KorvaneClient& c) { return c.HTTPTriggers("rt"); }),
      Kind("KubernetesWatchTrigger", "kuberneteswatchtriggers",
           [](const crd::KorvaneClient& c) { return c.KubernetesWatchTriggers("rt"); }),
      Kind("TimeTrigger", "timetriggers", [](const crd::KorvaneClient& c) { return c.TimeTriggers("rt"); }),
      Kind("MessageQueueTrigger", "messagequeuetriggers",
           [](const crd::KorvaneClient& c) { return c.MessageQueueTriggers("rt"); }),
      Kind("Package", "packages", [](const crd::KorvaneClient& c) { return c.Packages("rt"); }),
      Kind("Recorder", "recorders", [](const crd::KorvaneClient& c) { return c.Recorders("rt"); }),
      Kind("CanaryConfig", "canaryconfigs", [](const crd::KorvaneClient& c) { return c.CanaryConfigs("rt"); }),
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.kind);
    emu_->ClearRequests();
    tc.run(*this, client_, *emu_, tc.kind, tc.resource);
    const auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 6u);
    const std::string base = std::string(kGroupPath) + "/namespaces/rt/" + tc.resource;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"POST", base}, {"GET", base + "/rt-" + tc.resource},    {"PUT", base + "/rt-" + tc.resource},
        {"GET", base},  {"DELETE", base + "/rt-" + tc.resource}, {"GET", base + "/rt-" + tc.resource}};
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(reqs[i].method, expected[i].first);
      EXPECT_EQ(reqs[i].path, expected[i].second);
    }
    EXPECT_NE(reqs[0].body.find("\"kind\":\"" + tc.kind + "\",\"apiVersion\":\"korvane.io/v1\""), std::string::npos);
  }
}

// ---- the recorder's Create ------------------------------------------------------------------

TEST_F(CrdTest, RecorderCreatePostsToTheClientsNamespace) {
  auto recorders = client_.Recorders("x");
  v1::Recorder r;
  r.Metadata.Name = "rec";
  r.Metadata.Namespace = "x";
  auto created = recorders->Create(r);
  ASSERT_TRUE(created) << created.error().text();
  ASSERT_TRUE(recorders->Get("rec"));
  const auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/apis/korvane.io/v1/namespaces/x/recorders");
  EXPECT_EQ(reqs[1].path, "/apis/korvane.io/v1/namespaces/x/recorders/rec");
  EXPECT_TRUE(emu_->Get("korvane.io", "recorders", "x", "rec"));
  // Looks in the default namespace as well, so a create that ignored the client's namespace is
  // caught in the store and not just by the path.
  EXPECT_FALSE(emu_->Get("korvane.io", "recorders", "default", "rec"));
}

// ---- request-building errors: nothing is sent ---------------------------------------------

struct BuildErrorCase {
  std::string name;
  std::string ns;
  std::function<std::string(crd::FunctionInterface&)> call;  // returns the error text
  std::string text;
};

// Turns a success into a marker that matches none of the expected texts, so a row whose call
// unexpectedly succeeds fails the comparison instead of reading an error that isn't there.
template <class T>
std::string ErrorText(const Expected<T>& r) {
  return r ? std::string("<no error>") : r.error().text();
}

TEST_F(CrdTest, RequestsThatCannotBeBuiltFailBeforeSending) {
  const std::vector<BuildErrorCase> cases = {
      {"GetEmptyName", "a", [](auto& c) { return ErrorText(c.Get("")); }, "resource name may not be empty"},
      {"DeleteEmptyName", "a", [](auto& c) { return ErrorText(c.Delete("", nullptr)); },
       "resource name may not be empty"},
      {"UpdateWithoutName", "a", [](auto& c) { return ErrorText(c.Update(MakeFunction("a", ""))); },
       "resource name may not be empty"},
      {"GetDot", "a", [](auto& c) { return ErrorText(c.Get(".")); }, "invalid resource name \".\": [may not be '.']"},
      {"DeleteDotDot", "a", [](auto& c) { return ErrorText(c.Delete("..", nullptr)); },
       "invalid resource name \"..\": [may not be '..']"},
      {"GetSlashAndPercent", "a", [](auto& c) { return ErrorText(c.Get("a/b%c")); },
       "invalid resource name \"a/b%c\": [may not contain '/' may not contain '%']"},
      {"UpdateSlashName", "a", [](auto& c) { return ErrorText(c.Update(MakeFunction("a", "x/y"))); },
       "invalid resource name \"x/y\": [may not contain '/']"},
      {"ListBadNamespace", "x/y", [](auto& c) { return ErrorText(c.List({})); },
       "invalid namespace \"x/y\": [may not contain '/']"},
      {"CreateDotDotNamespace", "..", [](auto& c) { return ErrorText(c.Create(MakeFunction("", "f"))); },
       "invalid namespace \"..\": [may not be '..']"},
      {"WatchPercentNamespace", "n%", [](auto& c) { return ErrorText(c.Watch({})); },
       "invalid namespace \"n%\": [may not contain '%']"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto functions = client_.Functions(tc.ns);
    EXPECT_EQ(tc.call(*functions), tc.text);
  }
  EXPECT_TRUE(Requests().empty());
}

// ---- error answers --------------------------------------------------------------------------

TEST_F(CrdTest, NotFoundGetIsClassifiedAndCarriesNoObject) {
  auto got = client_.Functions("nf")->Get("nope");
  ASSERT_FALSE(got);
  EXPECT_TRUE(k8s::IsNotFound(got.error()));
  // The text names resource, group and object, so it can be reported as it stands.
  EXPECT_EQ(got.error().text(), "functions.korvane.io \"nope\" not found");
}

TEST_F(CrdTest, ErrorAnswersPassUpUnchanged) {
  auto functions = client_.Functions("e");
  // The object must exist first: the second create then gets its error from the emulator's own
  // check, without an injected fault.
  ASSERT_TRUE(functions->Create(MakeFunction("e", "dup")));

  auto again = functions->Create(MakeFunction("e", "dup"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(k8s::IsAlreadyExists(again.error()));
  EXPECT_EQ(again.error().text(), "functions.korvane.io \"dup\" already exists");

  // The conflict is injected, so the outcome doesn't rest on how the emulator compares resource
  // versions. The object sent below has not been read from the server.
  emu_->AddFault(Fault::StatusAnswer("PUT", "/apis/korvane.io/v1/namespaces/e/functions/dup", 409, "Conflict",
                                     "Operation cannot be fulfilled: the object has been modified"));
  auto conflict = functions->Update(MakeFunction("e", "dup"));
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(k8s::IsConflict(conflict.error()));
  EXPECT_EQ(conflict.error().text(), "Operation cannot be fulfilled: the object has been modified");

  emu_->AddFault(Fault::StatusAnswer("DELETE", "", 403, "Forbidden", "deleting is forbidden here"));
  auto forbidden = functions->Delete("dup", nullptr);
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().text(), "deleting is forbidden here");
  // The server's answer is optional on an error, so it is tested before its code and reason are
  // read. Here it keeps both just as the server gave them.
  ASSERT_TRUE(forbidden.error().answer);
  EXPECT_EQ(forbidden.error().answer->code, 403);
  EXPECT_EQ(forbidden.error().answer->reason, "Forbidden");
}

TEST_F(CrdTest, AnswerThatDoesNotDecodeIsAnError) {
  const std::string prefix = "/apis/korvane.io/v1/namespaces/g/functions";
  emu_->AddFault(Fault::Garbled("GET", prefix));
  auto list = client_.Functions("g")->List({});
  ASSERT_FALSE(list);
  // Only the start is compared, because the rest of the message describes the particular decoding
  // failure.
  EXPECT_EQ(list.error().text().rfind("decoding JSON", 0), 0u) << list.error().text();

  auto wrong = Fault::Garbled("GET", prefix + "/f");
  // Valid JSON, but with a number where the name must be a string. A mismatch of types has to fail
  // just as malformed text does, rather than yield an object without a name.
  wrong.body = "{\"metadata\":{\"name\":7}}";
  emu_->AddFault(wrong);
  auto got = client_.Functions("g")->Get("f");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text().rfind("decoding JSON", 0), 0u) << got.error().text();
}

}  // namespace
}  // namespace vantrell::crdtest
