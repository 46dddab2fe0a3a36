// The typed clients' streamed list (ListEach) against the emulator over real HTTPS, plain and
// gzip-compressed: the same request and the same items as List, and every way an answer can fail
// part-way returning List's error for the same answer.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "crd/client.h"
#include "k8s/errors.h"
#include "support/json/encode.h"
#include "tests/crd/crd_harness.h"
#include "tests/testutil/kept_function.h"
#include "tests/testutil/list_read_threads.h"

namespace vantrell::crdtest {
namespace {

using emulator::Fault;
using emulator::Json;

// The path of a list over all namespaces. The faults below are set on it, so it has to equal the
// path that Functions("") asks for.
constexpr const char* kAllFunctions = "/apis/korvane.io/v1/functions";

// A function with the bulk of a real one (labels, references), so that lists get large.
Json BulkyFunction(const std::string& ns, size_t i) {
  // The name, owner label, package and secret vary with i. The note repeats one letter 64 times: a
  // for 0, b for 1, and a again at 26.
  const std::string n = std::to_string(i);
  return Json{{"apiVersion", "korvane.io/v1"},
              {"kind", "Function"},
              {"metadata",
               {{"name", "fn-" + n},
                {"namespace", ns},
                {"labels", {{"app", "shop"}, {"owner", "team-" + n}}},
                {"annotations", {{"note", std::string(64, 'a' + static_cast<char>(i % 26))}}}}},
              {"spec",
               {{"environment", {{"namespace", ns}, {"name", "node"}}},
                {"package", {{"packageref", {{"namespace", ns}, {"name", "pkg-" + n}}}, {"functionName", "main"}}},
                {"secrets", Json::array({{{"namespace", ns}, {"name", "s-" + n}}})},
                {"configmaps", Json::array({{{"namespace", ns}, {"name", "c"}}})}}}};
}

// Stores functions [from, to) spread over a few namespaces.
void PutFunctions(emulator::Emulator& emu, size_t from, size_t to) {
  // Put returns an empty text on success. Function i goes to namespace i % 7, so fn-10 lands in
  // ns-3.
  for (size_t i = from; i < to; ++i) ASSERT_EQ(emu.Put(BulkyFunction("ns-" + std::to_string(i % 7), i)), "");
}

// What one ListEach call gave: the items its visitor saw, and the returned list or error. After a
// failure, items may still hold those visited before it.
struct Streamed {
  std::vector<std::string> items;  // each item's JSON form
  Expected<v1::FunctionList> list;
};

Streamed StreamFunctions(crd::KorvaneClient& client, const std::string& ns = "") {
  Streamed out;
  out.list = client.Functions(ns)->ListEach({},
                                            [&](v1::Function& fn) { out.items.push_back(support::EncodeJson(fn)); });
  return out;
}

// The counterpart of Streamed::items for List: the same encoding in list order, so that the two
// vectors compare item for item. An unset Items gives an empty vector, which equals a stream that
// visited nothing.
std::vector<std::string> ItemsOf(const v1::FunctionList& list) {
  std::vector<std::string> out;
  if (list.Items) {
    for (const auto& fn : *list.Items) out.push_back(support::EncodeJson(fn));
  }
  return out;
}

// Runs each case with answers plain and gzip-compressed (every answer of 1 byte or more).
class ListStreamTest : public CrdTest, public ::testing::WithParamInterface<bool> {
 protected:
  // SetUp calls this while it fills the emulator's options, so the encoding is settled before the
  // emulator starts and holds for the whole test.
  size_t GzipFromBytes() const override { return GetParam() ? 1 : 0; }
};

// The lambda's text replaces the parameter's index in the test names.
INSTANTIATE_TEST_SUITE_P(Encodings, ListStreamTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Gzip" : "Plain"; });

// Reads the same stored state with List and then with ListEach, and compares the items, the list
// metadata and the recorded requests. Nothing is written between the two calls, so the resource
// versions have to agree as well.
TEST_P(ListStreamTest, GivesTheItemsAndRequestOfList) {
  size_t stored = 0;
  // The targets are running totals: each round stores only functions [stored, target), so going
  // from 5 to 3000 adds 2995. The first round lists an empty store.
  for (size_t target : {0, 1, 5, 3000}) {
    SCOPED_TRACE("functions: " + std::to_string(target));
    PutFunctions(*emu_, stored, target);
    stored = target;
    // ns-3 holds nothing in the rounds for 0 and 1, only fn-3 in the round for 5, and 429
    // functions in the last, so empty lists occur for a namespace too.
    for (const std::string ns : {"", "ns-3"}) {
      SCOPED_TRACE("namespace: " + ns);
      // Leaves List's request at index 0 and ListEach's at index 1 for the checks below.
      emu_->ClearRequests();
      auto listed = client_.Functions(ns)->List({});
      ASSERT_TRUE(listed) << listed.error().text();
      Streamed streamed = StreamFunctions(client_, ns);
      ASSERT_TRUE(streamed.list) << streamed.list.error().text();

      EXPECT_EQ(streamed.items, ItemsOf(*listed));
      // The target counts functions in all namespaces, so it says nothing about the size of the
      // ns-3 list.
      if (ns.empty()) {
        EXPECT_EQ(streamed.items.size(), target);
      }
      // Items go to the visitor only; the returned list carries the members around them, such as
      // the metadata.
      EXPECT_FALSE(streamed.list->Items.has_value());
      EXPECT_EQ(streamed.list->Metadata.ResourceVersion, listed->Metadata.ResourceVersion);
      EXPECT_FALSE(streamed.list->Metadata.ResourceVersion.empty());

      const auto reqs = Requests();
      // One request per call, even for 3000 items: neither call pages or sends its request again.
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[1].method, reqs[0].method);
      EXPECT_EQ(reqs[1].path, reqs[0].path);
      EXPECT_EQ(reqs[1].query, reqs[0].query);
      EXPECT_EQ(reqs[1].body, reqs[0].body);
      EXPECT_EQ(reqs[1].accept, "application/json, */*");
      // Compression is asked for in the plain runs too; there it is the emulator that sends the
      // answer uncompressed.
      EXPECT_EQ(reqs[1].accept_encoding, "gzip");
    }
  }
}

TEST_P(ListStreamTest, QueryComesFromListOptionsAsForList) {
  PutFunctions(*emu_, 0, 3);
  k8s::ListOptions options;
  options.LabelSelector = "app=shop";
  // All three stored functions carry app=shop, so a limit of 2 leaves one over and the answer has
  // to carry a continue token.
  options.Limit = 2;
  emu_->ClearRequests();
  ASSERT_TRUE(client_.Functions("")->List(options));
  size_t seen = 0;
  auto streamed = client_.Functions("")->ListEach(options, [&](v1::Function&) { ++seen; });
  ASSERT_TRUE(streamed) << streamed.error().text();
  // ListEach does not follow the token by itself: it visits the two items of this page and leaves
  // the token to the caller in the returned metadata.
  EXPECT_EQ(seen, 2u);
  EXPECT_FALSE(streamed->Metadata.Continue.empty());
  const auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].query, reqs[0].query);
  // The equals sign inside the selector is escaped as %3D, which keeps it apart from the one
  // between key and value.
  EXPECT_EQ(reqs[1].query, "labelSelector=app%3Dshop&limit=2");
}

// A way to fail part-way, applied once to List and once to ListEach.
struct PartWayCase {
  std::string name;
  std::function<Fault(size_t body_size)> fault;  // none when it returns a fault with count 0
  bool bad_item = false;                          // store a function that does not decode
  std::string expected_start;                     // how the error text starts
};

// Each case puts List and ListEach through the same failure and expects equal error texts.
// Checking how the text starts as well keeps a case from passing when both calls fail for some
// unrelated reason.
TEST_P(ListStreamTest, FailingPartWayReturnsListsErrorAndSaysIncomplete) {
  constexpr size_t kFunctions = 400;
  PutFunctions(*emu_, 0, kFunctions);
  auto whole = client_.Functions("")->List({});
  ASSERT_TRUE(whole) << whole.error().text();
  const std::string url = emu_->url() + kAllFunctions;

  // Transport failures start with the method and URL, decoding failures with "decoding JSON: ",
  // and a Status answer with its own message. A body that is complete for HTTP but holds too
  // little data is noticed while decompressing in the Gzip run and by the JSON decoder in the
  // Plain run, hence the two texts for that case.
  const std::vector<PartWayCase> cases = {
      {"ConnectionCutMidBody", [](size_t n) { return Fault::CutBody("GET", kAllFunctions, n / 2); }, false,
       "Get \"" + url + "\": transfer closed with "},
      {"ConnectionCutAfterOneByte", [](size_t) { return Fault::CutBody("GET", kAllFunctions, 1); }, false,
       "Get \"" + url + "\": transfer closed with "},
      {"WholeAnswerWithTruncatedBody", [](size_t n) { return Fault::ShortBody("GET", kAllFunctions, n / 2); }, false,
       GetParam() ? "Get \"" + url + "\": unexpected EOF" : "decoding JSON: "},
      {"StatusAnswer",
       [](size_t) { return Fault::StatusAnswer("GET", kAllFunctions, 500, "InternalError", "etcd went away"); }, false,
       "etcd went away"},
      // libcurl sends a request again once when a reused connection closes before any answer.
      {"DroppedRequest", [](size_t) { return Fault::Drop("GET", kAllFunctions, 2); }, false, "Get \"" + url + "\": "},
      {"BadItemInTheMiddle", nullptr, true, "decoding JSON: items["},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (tc.bad_item) {
      // Stored beside the 400 good functions, not in place of one. fn-200 is itself in ns-4, as
      // 200 % 7 is 4, and the longer name sorts right after it.
      Json bad = BulkyFunction("ns-0", 0);
      bad["metadata"]["name"] = "fn-200-bad";
      bad["metadata"]["namespace"] = "ns-4";  // sorts in the middle of the list
      bad["spec"]["secrets"] = "not a list";
      ASSERT_EQ(emu_->Put(bad), "");
    }
    // The size of the body as sent (compressed when the run compresses), to cut in its middle.
    emu_->ClearRequests();
    auto probe = client_.Functions("")->List({});
    // With the bad function stored the probe fails to decode as well, but the size of the answer
    // it was sent is still recorded.
    ASSERT_EQ(static_cast<bool>(probe), !tc.bad_item);
    const size_t sent = Requests().back().answer_bytes;
    // The cuts at half the body and after one byte have to fall well inside it. A tiny answer
    // would mean that the probe did not get the list, so the message shows its path and status.
    ASSERT_GT(sent, 1000u) << Requests().back().path << " " << Requests().back().status;

    std::string list_error;
    // The bad-item case has no fault function: the stored object alone makes decoding fail.
    if (tc.fault) emu_->AddFault(tc.fault(sent));
    auto listed = client_.Functions("")->List({});
    ASSERT_FALSE(listed);
    list_error = listed.error().text();
    // A fault may have uses left, such as the second of Drop's two when the request was not sent
    // again. Clearing them gives ListEach the same start as List had.
    emu_->ClearFaults();

    // Built again from the same size, so that both calls are cut at the same byte.
    if (tc.fault) emu_->AddFault(tc.fault(sent));
    Streamed streamed = StreamFunctions(client_);
    emu_->ClearFaults();
    ASSERT_FALSE(streamed.list);
    EXPECT_EQ(streamed.list.error().text(), list_error);
    EXPECT_EQ(streamed.list.error().text().rfind(tc.expected_start, 0), 0u) << streamed.list.error().text();
    // Some items may reach the visitor before the failure, but not the full list: fewer than 400,
    // or fewer than 401 when the bad function is stored too.
    EXPECT_LT(streamed.items.size(), kFunctions + (tc.bad_item ? 1 : 0));
    if (tc.bad_item) {
      // The text gives the path of the wrong member within the item. The index before it is left
      // open here; the comparison with List above covers it.
      EXPECT_NE(list_error.find("].spec.secrets: expected array, got string"), std::string::npos) << list_error;
    }
    if (tc.bad_item) {
      // Puts the store back to the 400 good functions, which a case placed after this one would
      // count on.
      ASSERT_TRUE(emu_->Delete("korvane.io", "functions", "ns-4", "fn-200-bad"));
    }
  }
}

// List with its items read on several threads (forced here for a list of a few MB): the list
// one pass reads, and one pass's error for a bad item in the middle or a body cut short.
TEST_P(ListStreamTest, ListReadOnThreadsGivesWhatOnePassGives) {
  PutFunctions(*emu_, 0, 3000);
  // The guard object lives until List has returned, so the setting covers the whole call and each
  // call chooses its own.
  auto list_with = [&](support::ListReadThreads setting, const std::string& ns) {
    testutil::ListReadThreadsFor threads(setting);
    return client_.Functions(ns)->List({});
  };
  // The settings differ only in their first value, 4 against 1, so a difference in the results
  // comes from how the list is read.
  constexpr support::ListReadThreads kThreaded{4, 1024}, kOnePass{1, 1024};
  for (const std::string ns : {"", "ns-3"}) {
    SCOPED_TRACE("namespace: " + ns);
    auto threaded = list_with(kThreaded, ns);
    auto one_pass = list_with(kOnePass, ns);
    ASSERT_TRUE(threaded) << threaded.error().text();
    ASSERT_TRUE(one_pass) << one_pass.error().text();
    EXPECT_EQ(ItemsOf(*threaded), ItemsOf(*one_pass));
    // 3000 is 7 * 428 + 4, so ns-0 to ns-3 hold 429 functions each and the other three hold 428.
    EXPECT_EQ(threaded->Items->size(), ns.empty() ? 3000u : 429u);
    EXPECT_EQ(threaded->Metadata.ResourceVersion, one_pass->Metadata.ResourceVersion);
  }

  // The good fn-1500 is in ns-2, as 1500 % 7 is 2, so this adds an object in ns-4. Deleting it
  // below leaves the 3000 good ones untouched.
  Json bad = BulkyFunction("ns-4", 1500);
  bad["spec"]["secrets"] = "not a list";
  ASSERT_EQ(emu_->Put(bad), "");
  auto threaded = list_with(kThreaded, "");
  auto one_pass = list_with(kOnePass, "");
  ASSERT_FALSE(threaded);
  ASSERT_FALSE(one_pass);
  // The whole text is compared, including the bad item's index, so reading in parts must still
  // count items from the start of the list.
  EXPECT_EQ(threaded.error().text(), one_pass.error().text());
  EXPECT_NE(threaded.error().text().find("].spec.secrets: expected array, got string"), std::string::npos)
      << threaded.error().text();

  ASSERT_TRUE(emu_->Delete("korvane.io", "functions", "ns-4", "fn-1500"));
  // Shows that the list decodes again, so the failures that follow come from the shortened body.
  auto whole = list_with(kOnePass, "");
  ASSERT_TRUE(whole);
  emu_->ClearRequests();
  ASSERT_TRUE(list_with(kOnePass, ""));
  // The size as sent, which is the compressed size in the Gzip run; half of it ends the data early
  // in either encoding.
  const size_t sent = Requests().back().answer_bytes;
  emu_->AddFault(Fault::ShortBody("GET", kAllFunctions, sent / 2));
  threaded = list_with(kThreaded, "");
  // Added once more so that the second call meets the same short body as the first.
  emu_->AddFault(Fault::ShortBody("GET", kAllFunctions, sent / 2));
  one_pass = list_with(kOnePass, "");
  emu_->ClearFaults();
  ASSERT_FALSE(threaded);
  ASSERT_FALSE(one_pass);
  EXPECT_EQ(threaded.error().text(), one_pass.error().text());
}

// A list larger than the bytes the receiving thread may read ahead (some megabytes), read by a
// visitor that is slow at first, so that the receiver waits for the decoder: every item
// arrives, as List gives them; and a bad item right after the slow one (the receiver then
// waiting for room) ends the call with List's error, without waiting for the rest.
TEST_P(ListStreamTest, ListLargerThanWhatIsReadAheadWaitsForTheDecoder) {
  // With notes of 8 KiB this makes about 13 MB of JSON before compression: 1600 * 8192 is 13107200
  // bytes for the notes alone.
  constexpr size_t kFunctions = 1600;
  for (size_t i = 0; i < kFunctions; ++i) {
    Json fn = BulkyFunction("big", i);
    fn["metadata"]["annotations"]["note"] = std::string(8 * 1024, 'a' + static_cast<char>(i % 26));
    ASSERT_EQ(emu_->Put(fn), "");
  }
  auto listed = client_.Functions("big")->List({});
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->Items->size(), kFunctions);

  std::vector<std::string> items;
  auto streamed = client_.Functions("big")->ListEach({}, [&](v1::Function& fn) {
    // The vector is empty only during the first visit, so the pause happens once and not 1600
    // times.
    if (items.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    items.push_back(support::EncodeJson(fn));
  });
  ASSERT_TRUE(streamed) << streamed.error().text();
  EXPECT_EQ(items, ItemsOf(*listed));

  // Names sort the bad one second ("fn-0", then "fn-0-bad").
  Json bad = BulkyFunction("big", 0);
  bad["metadata"]["name"] = "fn-0-bad";
  bad["spec"]["secrets"] = "not a list";
  ASSERT_EQ(emu_->Put(bad), "");
  // Kept for its error text, which both streamed forms have to return.
  auto whole = client_.Functions("big")->List({});
  ASSERT_FALSE(whole);
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "whole");
    size_t seen = 0;
    const auto slow_first = [&](v1::Function&) {
      // The old value is compared, so only the first visit sleeps, while later ones would still be
      // counted and fail the check on seen.
      if (seen++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    auto failed = kept ? client_.Functions("big")->ListEachKept({}, slow_first)
                       : client_.Functions("big")->ListEach({}, slow_first);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), whole.error().text());
    // Only fn-0 is visited. The next item fails to decode, and none of the 1599 good functions
    // behind it may reach the visitor.
    EXPECT_EQ(seen, 1u);
  }
}

}  // namespace
}  // namespace vantrell::crdtest

namespace vantrell::crdtest {
namespace {

// Answers of every shape, well-formed or not: ListEach gives what List gives, item for item, or
// List's error text.
TEST_P(ListStreamTest, AnswersOfEveryShapeGiveWhatListGives) {
  const std::string item =
      R"({"metadata":{"name":"a","namespace":"n"},"spec":{"secrets":[{"namespace":"n","name":"s"}]}})";
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"Empty", R"({"kind":"FunctionList","items":[]})"},
      {"ItemsNull", R"({"kind":"FunctionList","items":null,"metadata":{"resourceVersion":"7"}})"},
      {"NoItems", R"({"metadata":{"resourceVersion":"7"}})"},
      {"MetadataAfterItems", R"({"apiVersion":"korvane.io/v1","items":[)" + item + "," + item +
                                 R"(],"kind":"FunctionList","metadata":{"resourceVersion":"9"}})"},
      {"WhiteSpaceEverywhere", " \n{ \"items\" : [ " + item + " ,\n " + item + " ] , \"metadata\" : { } } \n"},
      {"EscapedKey", R"({"it\u0065ms":[)" + item + "]}"},
      {"NullItem", R"({"items":[null,)" + item + "]}"},
      {"NestedItemsKeyIsNotTheList", R"({"metadata":{"items":[1,2]},"items":[)" + item + "]}"},
      {"StringsWithBrackets", R"({"items":[{"metadata":{"name":"x]}\"{["}}]})"},
      {"NotAnObject", "[" + item + "]"},
      {"ItemsNotAnArray", R"({"items":{"a":1}})"},
      {"ItemNotAnObject", R"({"items":[)" + item + ",5]}"},
      {"ItemStringNotAnObject", R"({"items":[)" + item + R"(,"x"]})"},
      {"BadItem", R"({"items":[)" + item + R"(,{"spec":{"secrets":"x"}}]})"},
      {"BadNestedValue", R"({"items":[{"metadata":{"labels":{"a":1}}}]})"},
      {"MissingCommaBetweenItems", R"({"items":[)" + item + item + "]}"},
      {"TrailingCommaInItems", R"({"items":[)" + item + ",]}"},
      {"LeadingCommaInItems", R"({"items":[,)" + item + "]}"},
      {"TruncatedInItem", R"({"items":[)" + item.substr(0, 30)},
      {"TruncatedBetweenItems", R"({"items":[)" + item + ","},
      {"TruncatedAfterItems", R"({"items":[)" + item + "]"},
      {"TruncatedInString", R"({"items":[{"metadata":{"name":"abc)"},
      {"TrailingData", R"({"items":[)" + item + "]} x"},
      {"SecondDocument", R"({"items":[]}{"items":[]})"},
      {"BadUtf8InItem", "{\"items\":[{\"metadata\":{\"name\":\"\xff\"}}]}"},
      {"BadMetadata", R"({"items":[)" + item + R"(],"metadata":{"resourceVersion":5}})"},
      {"BadEscapeInItem", R"({"items":[{"metadata":{"name":"\q"}}]})"},
      {"Garbage", "<html>not json</html>"},
  };
  const std::string path = "/apis/korvane.io/v1/namespaces/shapes/functions";
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    auto answer = Fault::Garbled("GET", path);
    answer.body = body;
    emu_->AddFault(answer);
    auto listed = client_.Functions("shapes")->List({});
    emu_->AddFault(answer);
    Streamed streamed = StreamFunctions(client_, "shapes");
    ASSERT_EQ(static_cast<bool>(streamed.list), static_cast<bool>(listed))
        << (listed ? streamed.list.error().text() : listed.error().text());
    if (listed) {
      EXPECT_EQ(streamed.items, ItemsOf(*listed));
      EXPECT_EQ(streamed.list->Metadata.ResourceVersion, listed->Metadata.ResourceVersion);
    } else {
      EXPECT_EQ(streamed.list.error().text(), listed.error().text());
    }
  }
}

// Items that its quick form reads and items it leaves to its exact walk, well-formed or not,
// between two plain ones: ListEachKept accepts what List accepts, with the same kept members
// item for item and nothing else, and fails with List's error text.
TEST_P(ListStreamTest, KeptListAcceptsAndFailsAsListWithTheKeptMembers) {
  const std::string plain =
      R"({"kind":"Function","apiVersion":"korvane.io/v1","metadata":{"name":"f","namespace":"n","uid":"u","generation":1,)"
      R"("creationTimestamp":"2021-06-01T10:00:00Z","labels":{"app":"shop"},"managedFields":[{"manager":"m",)"
      R"("time":"2021-06-01T10:00:00Z","fieldsType":"FieldsV1","fieldsV1":{"f:spec":{".":{}}}}]},"spec":{)"
      R"("environment":{"namespace":"n","name":"node"},"package":{"packageref":{"namespace":"n","name":"p",)"
      R"("resourceversion":"2"},"functionName":"main"},"secrets":[{"namespace":"n","name":"s"},{"namespace":"o","name":"t"}],)"
      R"("configmaps":[{"namespace":"n","name":"c"}],"resources":{"limits":{"cpu":"500m","memory":"256Mi"}},)"
      R"("InvokeStrategy":{"ExecutionStrategy":{"ExecutorType":"poolmgr","MinScale":1,"MaxScale":10},"StrategyType":"execution"}}})";
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const std::string too_deep = std::string(600, '[') + std::string(600, ']');
  const std::vector<std::pair<std::string, std::string>> items = {
      {"Plain", plain},
      {"Empty", "{}"},
      {"Null", "null"},
      {"RepeatedKeysLastWins",
       R"({"metadata":{"name":"a","name":"b","namespace":"n"},"spec":{"secrets":[{"namespace":"x","name":"s"}],"secrets":null,"configmaps":[{"name":"c","name":"d"}]}})"},
      {"RecordNullAfterItsMembers",
       R"({"metadata":{"name":"a","namespace":"n"},"metadata":null,"spec":{"package":{"packageref":{"namespace":"p"}},"package":null}})"},
      {"RepeatedRecordsMerge",
       R"({"spec":{"package":{"packageref":{"namespace":"p","name":"q"}}},"spec":{"package":{"functionName":"f","packageref":{"name":"r"}}}})"},
      {"NullElementsAndMembers",
       R"({"metadata":{"name":null},"spec":{"secrets":[null,{"namespace":"n","name":"s"}],"configmaps":null}})"},
      {"EscapesInKeptStrings",
       R"({"metadata":{"name":"a\u0062\n","namespace":"n\"s"},"spec":{"package":{"packageref":{"namespace":"\u00e9"}}}})"},
      {"EscapedKeys", R"({"meta\u0064ata":{"n\u0061me":"x"},"spec":{"secr\u0065ts":[{"namespace":"y"}]}})"},
      {"EscapeElsewhereQuantityPlain",
       R"({"metadata":{"annotations":{"a":"\"q\""}},"spec":{"resources":{"limits":{"cpu":"500m"}}}})"},
      // An annotation holding JSON (as kubectl's last-applied configuration does) before and
      // after the quantities, keys and kept strings with escapes: only the escaped string is
      // read otherwise, whichever it is.
      {"EscapedAnnotationsAroundPlainQuantities",
       R"({"metadata":{"name":"a","annotations":{"last-applied":"{\"kind\":\"Function\",\"a\\\\b\":1}"}},"spec":{"resources":{"limits":{"cpu":"500m","memory":"256Mi"},"requests":{"cpu":"100m"}},"secrets":[{"namespace":"n\u0041","name":"s"}]},"z":"\"x\""})"},
      {"EscapedQuantityAfterOtherEscapes",
       R"({"metadata":{"annotations":{"a":"\"q\"","k\"":"v"}},"spec":{"resources":{"limits":{"cpu":"500m","memory":"1\u0030Mi"}}}})"},
      {"EscapedQuantityBeforeOtherEscapes",
       R"({"spec":{"resources":{"limits":{"cpu":"1\u0030"},"requests":{"cpu":"100m"}}},"metadata":{"annotations":{"a":"\\"}}})"},
      {"QuantityAfterAnEscapedKey", R"({"spec":{"resources":{"limits":{"c\u0070u":"5 cores","memory":"1Gi"}}}})"},
      {"QuantityAsNumber", R"({"spec":{"resources":{"limits":{"cpu":0.5}}}})"},
      {"QuantityWithSpaces", R"({"spec":{"resources":{"limits":{"cpu":" 1Gi "}}}})"},
      {"NumberBeyondDoubleInUnknownMember", R"({"metadata":{"name":"x"},"x":1e400})"},
      {"DeepUnknownMember", R"({"metadata":{"name":"d"},"z":)" + deep + "}"},
      {"MinusZeroInteger", R"({"metadata":{"generation":-0}})"},
      {"WrongTypeInAMemberNotKept", R"({"metadata":{"labels":{"a":1}}})"},
      {"WrongTypeInAKeptMember", R"({"spec":{"secrets":"x"}})"},
      {"KeptNameNotAString", R"({"metadata":{"name":5}})"},
      {"BadQuantity", R"({"spec":{"resources":{"limits":{"cpu":"5 cores"}}}})"},
      {"QuantityWithAnEscape", R"({"spec":{"resources":{"limits":{"cpu":"1\u0030"}}}})"},
      {"BadTime", R"({"metadata":{"creationTimestamp":"yesterday"}})"},
      {"EmptyTime", R"({"metadata":{"creationTimestamp":""}})"},
      {"EmptyQuantity", R"({"spec":{"resources":{"requests":{"memory":""}}}})"},
      {"TimeNotAString", R"({"metadata":{"creationTimestamp":5}})"},
      {"IntegerOutOfRange", R"({"spec":{"InvokeStrategy":{"ExecutionStrategy":{"MinScale":9223372036854775808}}}})"},
      {"IntegerAtTheEdge", R"({"spec":{"InvokeStrategy":{"ExecutionStrategy":{"MinScale":-9223372036854775808}}}})"},
      {"IntegerWithAFraction", R"({"metadata":{"generation":1.5}})"},
      {"IntegerBeyondInt64", R"({"metadata":{"generation":18446744073709551615}})"},
      {"TooDeep", R"({"z":)" + too_deep + "}"},
      {"BadEscapeInAnUnknownMember", R"({"z":"\q"})"},
      {"BadLiteral", R"({"z":nul})"},
      {"BadNumber", R"({"z":01})"},
      {"MissingColon", R"({"metadata" {"name":"x"}})"},
      {"ArrayItem", "[1]"},
  };
  const std::string path = "/apis/korvane.io/v1/namespaces/kept/functions";
  // The item between two plain ones, and in the middle of a list long enough to be read on
  // several threads (in batches of a few dozen items), read on one thread and on four.
  std::string many_plain;
  for (int i = 0; i < 50; ++i) many_plain += plain + ",";
  for (const auto& [name, item] : items) {
    for (const bool long_list : {false, true}) {
      for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(name + (long_list ? " in a long list" : "") + " on " + std::to_string(threads) + " thread(s)");
        const testutil::ListReadThreadsFor setting({threads, 1024});
        auto answer = Fault::Garbled("GET", path);
        answer.body = R"({"kind":"FunctionList","items":[)" + (long_list ? many_plain : "") + plain + "," + item + "," +
                      (long_list ? many_plain : "") + plain + R"(],"metadata":{"resourceVersion":"4"}})";
        emu_->AddFault(answer);
        auto listed = client_.Functions("kept")->List({});
        emu_->AddFault(answer);
        std::vector<std::string> kept;
        auto streamed = client_.Functions("kept")->ListEachKept({}, [&](v1::Function& fn) {
          // Nothing beyond the kept members is filled in.
          EXPECT_FALSE(fn.Metadata.Labels.has_value());
          EXPECT_TRUE(fn.Spec.Package.FunctionName.empty());
          EXPECT_FALSE(fn.Spec.Resources.Limits.has_value());
          kept.push_back(testutil::KeptMembersOf(fn));
        });
        ASSERT_EQ(static_cast<bool>(streamed), static_cast<bool>(listed))
            << (listed ? streamed.error().text() : listed.error().text());
        if (listed) {
          std::vector<std::string> expected;
          for (const auto& fn : *listed->Items) expected.push_back(testutil::KeptMembersOf(fn));
          EXPECT_EQ(kept, expected);
          EXPECT_EQ(streamed->Metadata.ResourceVersion, "4");
        } else {
          EXPECT_EQ(streamed.error().text(), listed.error().text());
          // The items before the bad one were visited, in order, and none after it.
          EXPECT_EQ(kept.size(), long_list ? 51u : 1u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vantrell::crdtest
