// Watches of the typed clients: the events of a namespace in order, stopping, the end of the
// stream, ERROR events and error answers.
#include <string>
#include <vector>

#include "crd/client.h"
#include "tests/crd/crd_harness.h"

namespace vantrell::crdtest {
namespace {

using emulator::Fault;

TEST_F(CrdTest, WatchSeesAddedModifiedDeletedAndStops) {
  auto functions = client_.Functions("w");
  auto other = client_.Functions("elsewhere");
  // Opened before the changes below, so the stream has to deliver them as they happen.
  auto stream = functions->Watch({});
  ASSERT_TRUE(stream) << stream.error().text();

  // Requests on the shared client while the watch is open.
  ASSERT_TRUE(other->Create(MakeFunction("elsewhere", "not-seen")));
  auto created = functions->Create(MakeFunction("w", "f"));
  ASSERT_TRUE(created) << created.error().text();
  // Built from the created object, so that the update carries its resource version.
  v1::Function changed = *created;
  changed.Metadata.Labels = std::map<std::string, std::string>{{"k", "v"}};
  auto updated = functions->Update(changed);
  ASSERT_TRUE(updated) << updated.error().text();
  ASSERT_TRUE(functions->Delete("f", nullptr));

  // One expected event. An empty resource_version means that the version is not compared; the
  // DELETED row has none, as the test keeps no version from the delete.
  struct Want {
    std::string type;
    std::string resource_version;
  };
  const std::vector<Want> wants = {{"ADDED", created->Metadata.ResourceVersion},
                                   {"MODIFIED", updated->Metadata.ResourceVersion},
                                   {"DELETED", ""}};
  for (const auto& want : wants) {
    SCOPED_TRACE(want.type);
    // Next has three outcomes: an error, an event, or a success without a value, which marks the
    // end of the stream. Hence the two checks before the event is read.
    auto event = (*stream)->Next();
    ASSERT_TRUE(event) << event.error().text();
    ASSERT_TRUE(event->has_value());
    EXPECT_EQ((*event)->Type, want.type);
    // An event from the namespace "elsewhere" would come first and fail here by its name, since
    // that object was created before this one.
    EXPECT_EQ((*event)->Object.Metadata.Name, "f");
    EXPECT_EQ((*event)->Object.Metadata.Namespace, "w");
    EXPECT_TRUE((*event)->Object.TypeMeta.Kind.empty() && (*event)->Object.TypeMeta.APIVersion.empty());
    // Status is left unset for ordinary events; a caller can use it to recognise an ERROR event.
    EXPECT_FALSE((*event)->Status);
    if (!want.resource_version.empty()) {
      EXPECT_EQ((*event)->Object.Metadata.ResourceVersion, want.resource_version);
    }
  }
  (*stream)->Stop();
  // After Stop, Next reports the end of the stream and not an error, so a reading loop can finish
  // in the usual way.
  auto after = (*stream)->Next();
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_FALSE(after->has_value());
  (*stream)->Stop();  // idempotent
}

TEST_F(CrdTest, WatchFromNowSeesOnlyLaterEventsAndStartsWithExistingOnesOtherwise) {
  auto functions = client_.Functions("w2");
  auto first = functions->Create(MakeFunction("w2", "old"));
  ASSERT_TRUE(first);
  k8s::ListOptions from_now;
  // The version given by the creation of "old". The watch starts after it, so that creation is not
  // delivered again.
  from_now.ResourceVersion = first->Metadata.ResourceVersion;
  auto later = functions->Watch(from_now);
  auto all = functions->Watch({});
  // Both watches are open before "new" is created, so they differ only in where they start.
  ASSERT_TRUE(later && all);
  ASSERT_TRUE(functions->Create(MakeFunction("w2", "new")));

  auto e1 = (*later)->Next();
  ASSERT_TRUE(e1 && e1->has_value());
  EXPECT_EQ((*e1)->Type, "ADDED");
  // The first event being "new" is the proof that "old" was skipped.
  EXPECT_EQ((*e1)->Object.Metadata.Name, "new");

  const std::vector<std::string> names = {"old", "new"};
  // The existing object comes first, as an ADDED event like the later one; a reader can't tell the
  // two apart by type.
  for (const auto& name : names) {
    auto e = (*all)->Next();
    ASSERT_TRUE(e && e->has_value());
    EXPECT_EQ((*e)->Type, "ADDED");
    EXPECT_EQ((*e)->Object.Metadata.Name, name);
  }
  // Both streams stop when they go out of scope.
}

TEST_F(CrdTest, WatchEndsCleanlyWhenTheServerClosesIt) {
  auto functions = client_.Functions("w3");
  ASSERT_TRUE(functions->Create(MakeFunction("w3", "f")));
  k8s::ListOptions options;
  options.TimeoutSeconds = 0;  // the emulator ends the stream after the current objects
  auto stream = functions->Watch(options);
  ASSERT_TRUE(stream) << stream.error().text();
  auto e = (*stream)->Next();
  ASSERT_TRUE(e && e->has_value());
  EXPECT_EQ((*e)->Type, "ADDED");
  // Asked twice, because the end must be lasting: a second call after the end gives the same empty
  // success.
  for (int i = 0; i < 2; ++i) {
    auto end = (*stream)->Next();
    ASSERT_TRUE(end) << end.error().text();
    EXPECT_FALSE(end->has_value());
  }
}

TEST_F(CrdTest, ErrorEventCarriesTheStatus) {
  // The fault is used here to send a chosen body as the watch stream, so that the test decides
  // which events arrive.
  auto fault = Fault::Garbled("GET", "/apis/korvane.io/v1/watch/namespaces/we/functions");
  fault.body =
      "{\"type\":\"ERROR\",\"object\":{\"kind\":\"Status\",\"apiVersion\":\"v1\",\"metadata\":{},"
      "\"status\":\"Failure\",\"message\":\"too old resource version: 3 (9)\",\"reason\":\"Expired\","
      "\"code\":410}}\n";
  emu_->AddFault(fault);
  auto stream = client_.Functions("we")->Watch({});
  ASSERT_TRUE(stream) << stream.error().text();
  auto e = (*stream)->Next();
  ASSERT_TRUE(e) << e.error().text();
  ASSERT_TRUE(e->has_value());
  // An ERROR event is delivered as an event, not as a failure of Next. A caller that checks only
  // for errors would miss it and must look at the type or the Status.
  EXPECT_EQ((*e)->Type, "ERROR");
  ASSERT_TRUE((*e)->Status);
  EXPECT_EQ((*e)->Status->Code, 410);
  EXPECT_EQ((*e)->Status->Reason, "Expired");
  EXPECT_EQ((*e)->Status->Message, "too old resource version: 3 (9)");
  // The Status content is not decoded into the object, which keeps its default values.
  EXPECT_EQ((*e)->Object.Metadata.Name, "");
  auto end = (*stream)->Next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

TEST_F(CrdTest, WatchStreamFailures) {
  struct Case {
    std::string name;
    Fault fault;
    // Decides where the failure must appear: in the result of Watch when false, in the first Next
    // when true.
    bool opens;  // the answer is a 2xx: the failure shows in Next()
    std::string text_prefix;
  };
  auto not_events = Fault::Garbled("GET", "/apis/korvane.io/v1/watch/namespaces/wf/functions");
  // Valid JSON, but a string instead of an object, so the failure comes from the stream's own
  // check and not from the parser.
  not_events.body = "\"just a string\"";
  auto bad_object = Fault::Garbled("GET", "/apis/korvane.io/v1/watch/namespaces/wf/functions");
  // The event is well formed and its type is known; the failure lies in metadata, an array where
  // an object is needed.
  bad_object.body = "{\"type\":\"ADDED\",\"object\":{\"metadata\":[]}}";
  auto unknown_type = Fault::Garbled("GET", "/apis/korvane.io/v1/watch/namespaces/wf/functions");
  // The object would decode, so the type alone is what makes this event fail.
  unknown_type.body = "{\"type\":\"RENAMED\",\"object\":{\"metadata\":{\"name\":\"f\"}}}";
  const std::vector<Case> cases = {
      {"ErrorAnswer",
       Fault::StatusAnswer("GET", "/apis/korvane.io/v1/watch/namespaces/wf/functions", 403, "Forbidden",
                           "watching is forbidden"),
       false, "watching is forbidden"},
      {"NotJsonValues", not_events, true, "the watch stream holds data that is not a JSON object"},
      {"ObjectThatDoesNotDecode", bad_object, true, "decoding JSON"},
      {"UnknownEventType", unknown_type, true,
       "unable to decode an event from the watch stream: got invalid watch event type: RENAMED"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Added just before its own Watch. The rows share one path, so faults queued together would
    // tie the results to the order in which they are used.
    emu_->AddFault(tc.fault);
    auto stream = client_.Functions("wf")->Watch({});
    // A refused watch yields no stream to read, so the text is compared in full here and the row
    // ends. Opened rows compare just the start.
    if (!tc.opens) {
      ASSERT_FALSE(stream);
      EXPECT_EQ(stream.error().text(), tc.text_prefix);
      continue;
    }
    ASSERT_TRUE(stream) << stream.error().text();
    auto e = (*stream)->Next();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text().rfind(tc.text_prefix, 0), 0u) << e.error().text();
  }
}

TEST_F(CrdTest, UnknownEventTypeEndsTheWatchAfterTheEventsBeforeIt) {
  auto fault = Fault::Garbled("GET", "/apis/korvane.io/v1/watch/namespaces/wu/functions");
  // Three events, one on each line, with the bad one in the middle: what comes before it must
  // arrive, what comes after must not.
  fault.body =
      "{\"type\":\"ADDED\",\"object\":{\"metadata\":{\"name\":\"a\"}}}\n"
      "{\"type\":\"added\",\"object\":{\"metadata\":{\"name\":\"b\"}}}\n"
      "{\"type\":\"MODIFIED\",\"object\":{\"metadata\":{\"name\":\"a\"}}}\n";
  emu_->AddFault(fault);
  auto stream = client_.Functions("wu")->Watch({});
  ASSERT_TRUE(stream) << stream.error().text();
  auto first = (*stream)->Next();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->Type, "ADDED");
  EXPECT_EQ((*first)->Object.Metadata.Name, "a");
  // Types compare exactly: "added" is not "ADDED". The MODIFIED event after it is never seen.
  for (int i = 0; i < 2; ++i) {
    // The failure is lasting: the second call returns the same error. If the stream moved on
    // instead, this call would return the MODIFIED event and the check below would fail.
    auto e = (*stream)->Next();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "unable to decode an event from the watch stream: got invalid watch event type: added");
  }
}

}  // namespace
}  // namespace vantrell::crdtest
