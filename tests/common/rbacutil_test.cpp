// The role-binding utility against the emulator over real HTTPS: for every outcome the
// requests made (method, path, body, content type), the plain-logger lines, the result and the
// binding left in the cluster. Races with other writers are played by scripted faults: a patch
// holds only while the binding is as it was read, and a binding that changed is read again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "common/commonrbacutil.h"
#include "k8s/clientset.h"
#include "support/json/encode.h"
#include "tests/emulator/emulator.h"
#include "tests/testutil/emulator_client.h"
#include "tests/testutil/temp_dir.h"

namespace vantrell::common {
namespace {

using emulator::Emulator;
using emulator::Fault;
using emulator::Json;

constexpr const char* kRb = "package-getter-binding";
constexpr const char* kRbNs = "default";
constexpr const char* kRole = "package-getter";
constexpr const char* kRoleKind = "ClusterRole";
constexpr const char* kSa = "korvane-fetcher";
constexpr const char* kItemPath =
    "/apis/rbac.authorization.k8s.io/v1beta1/namespaces/default/rolebindings/package-getter-binding";
constexpr const char* kCollectionPath = "/apis/rbac.authorization.k8s.io/v1beta1/namespaces/default/rolebindings";

// Standard error of this process sent to a private file while alive; Stop() returns what was
// written.
class StderrCapture {
 public:
  StderrCapture() : path_(dir_.File("stderr")) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Text buffered before the switch is flushed first, so that it reaches the old standard error
    // and not the capture file.
    std::fflush(stderr);
    // The copy keeps the original standard error open while descriptor 2 points at the file;
    // Stop() needs it to switch back. The file's own descriptor can then be closed, since
    // descriptor 2 holds the file open.
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // Restores standard error even when a test leaves early and never calls Stop() itself.
  ~StderrCapture() { Stop(); }
  // May be called more than once: the first call restores standard error and sets saved_ to -1,
  // and later calls, the destructor's included, only read the file again.
  std::string Stop() {
    if (saved_ >= 0) {
      // Flushed while descriptor 2 still points at the file; after the dup2 below, buffered text
      // would go to the real standard error and be missing from the result.
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    std::ifstream f(path_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  // Declared before path_ because members are initialized in this order and path_ is made from
  // dir_. It is also destroyed after path_ and after the destructor's body, so the directory is
  // still there for the last read.
  testutil::TempDir dir_{"vantrell-common"};
  std::string path_;
  int saved_ = -1;
};

// The messages of the plain-logger lines in `err`; a line of any other shape fails the test.
std::vector<std::string> PlainMessages(const std::string& err) {
  // The six time fields are only checked for their digits and then dropped, because their values
  // change from run to run; the seventh group is the message that the tests compare.
  static const RE2 kLine(R"((\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) (.*))");
  std::vector<std::string> out;
  std::istringstream in(err);
  std::string line, y, mo, d, h, mi, s, msg;
  while (std::getline(in, line)) {
    if (RE2::FullMatch(line, kLine, &y, &mo, &d, &h, &mi, &s, &msg)) {
      out.push_back(msg);
    } else {
      // ADD_FAILURE records the failure and goes on, so the remaining lines are still collected
      // and the caller's comparison shows them too.
      ADD_FAILURE() << "not a plain-logger line: " << line;
    }
  }
  // getline returns the last line in the same way with or without its line feed, so the ending is
  // checked separately.
  if (!err.empty()) {
    EXPECT_EQ(err.back(), '\n');
  }
  return out;
}

// Adds the clientset to what ConnectToEmulator fills in, so that a test holds the emulator and the
// client under test in one object.
struct Cluster : testutil::EmulatorConnection {
  std::shared_ptr<k8s::Clientset> clientset;
};

// An emulator and a clientset built from the kubeconfig it writes.
std::unique_ptr<Cluster> Connect() {
  auto c = std::make_unique<Cluster>();
  // A failure here or in the clientset gives a null pointer instead of a test failure, so callers
  // have to assert on the result before they use it.
  if (!testutil::ConnectToEmulator(*c)) return nullptr;
  auto cs = k8s::Clientset::NewForConfig(c->config);
  if (!cs) return nullptr;
  c->clientset = *cs;
  return c;
}

// Builds the binding that is put into the emulator or served as a stale answer. With nullopt the
// "subjects" member is absent altogether, which is not the same as an empty list: appending to an
// absent list is rejected. The object is written as v1, while the client's requests go to the
// v1beta1 paths.
Json BindingObject(const std::optional<std::string>& subjects_json) {
  Json rb = {{"apiVersion", "rbac.authorization.k8s.io/v1"},
             {"kind", "RoleBinding"},
             {"metadata", {{"name", kRb}, {"namespace", kRbNs}}}};
  if (subjects_json) rb["subjects"] = Json::parse(*subjects_json);
  rb["roleRef"] = {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", kRoleKind}, {"name", kRole}};
  return rb;
}

// A scripted error answer whose details name the binding. It applies to the binding's own path by
// default, so a fault for POST has to pass kCollectionPath. count is how many matching requests
// get the answer: with 9 on PATCH, the tenth PATCH reaches the emulator itself.
Fault NamedStatus(const std::string& method, int code, const std::string& reason, const std::string& message,
                  int count = 1, const std::string& path = kItemPath) {
  Fault f = Fault::StatusAnswer(method, path, code, reason, message, count);
  f.details = Fault::Details::kNamed;
  f.details_name = kRb;
  return f;
}

const std::string kBuilder = R"({"kind":"ServiceAccount","name":"korvane-builder","namespace":"korvane-builder"})";
const std::string kFetcher = R"({"kind":"ServiceAccount","name":"korvane-fetcher","namespace":"korvane-function"})";
const std::string kOnlyBuilder = "[" + kBuilder + "]";
// The fetcher comes last because the patch appends; the comparison of the stored subjects depends
// on that order.
const std::string kBuilderThenFetcher = "[" + kBuilder + "," + kFetcher + "]";
const std::string kOnlyFetcher = "[" + kFetcher + "]";

// These texts serve twice, as the message a scripted fault sends and as the text expected in the
// returned error or log line, so a case fails if the message is altered on the way.
const std::string kNotFoundMsg = R"(rolebindings.rbac.authorization.k8s.io "package-getter-binding" not found)";
const std::string kExistsMsg = R"(rolebindings.rbac.authorization.k8s.io "package-getter-binding" already exists)";
const std::string kConflictMsg =
    R"(Operation cannot be fulfilled on rolebindings.rbac.authorization.k8s.io "package-getter-binding": the object has been modified; please apply your changes to the latest version and try again)";
const std::string kForbiddenMsg =
    R"(rolebindings.rbac.authorization.k8s.io "package-getter-binding" is forbidden: User "system:serviceaccount:korvane:vantrell" cannot get resource "rolebindings" in API group "rbac.authorization.k8s.io" in the namespace "default")";
const std::string kRejectedMsg = "the server rejected our request due to an error in our request";

const std::string kPatchedLine = "Patched rolebinding : package-getter-binding.default";
const std::string kMissingLine = "Rolebinding package-getter-binding does NOT exist in ns default. Creating it";
const std::string kCreatedLine = "Created rolebinding : package-getter-binding.default";
const std::string kConflictLine =
    "Conflict reported on patch of rolebinding : package-getter-binding.default. Retrying patch operation, err : " +
    kConflictMsg;
const std::string kExistsLine =
    "rolebinding object : package-getter-binding.default already exists, retrying patch, err: " + kExistsMsg;
const std::string kRejectedLine =
    "Conflict reported on patch of rolebinding : package-getter-binding.default. Retrying patch operation, err : " +
    kRejectedMsg;
const std::string kFetcherPresentLine =
    "SA : korvane-fetcher.korvane-function already present in rolebinding : package-getter-binding.default, so nothing "
    "to add";

// A get of the binding answered 200 with `rb`, whatever the cluster holds.
Fault GetAnswering(const Json& rb) {
  Fault f;
  f.method = "GET";
  f.path_prefix = kItemPath;
  f.action = Fault::Action::kGarbled;  // a 200 with the body below
  f.body = rb.dump() + "\n";
  return f;
}

// A get answered with the binding as it was before another writer changed it: `subjects` at
// resource version "1", which the stored binding no longer has.
Fault StaleGet(const std::string& subjects) {
  Json rb = BindingObject(subjects);
  rb["metadata"]["resourceVersion"] = "1";
  return GetAnswering(rb);
}

// The last line when every attempt failed with `err`.
std::string GaveUpLine(const std::string& err) {
  return "Exceeded maxretries : 10 adding SA: korvane-fetcher.korvane-function to rolebinding : "
         "package-getter-binding.default, giving up, err: " +
         err;
}

// What the returned error has to hold. A code of 0 would mean an error without a server answer;
// the cases below all expect an answer and so give a real status code.
struct ExpectedError {
  std::string message;
  std::string reason;
  int code;
};

// One scenario: the cluster at the start, the scripted faults, and what has to be seen afterwards.
// Fields a case leaves out keep their defaults, so no stored_subjects means no binding and no
// error means success. store_without_subjects has an effect at the start only if stored_subjects
// holds some value, since that is what makes the test store a binding at all.
struct Case {
  std::string name;
  std::optional<std::string> stored_subjects;  // the binding in the cluster at the start (JSON of
                                               // its subjects, "" for none); nullopt: no binding
  bool store_without_subjects = false;          // a binding with no "subjects" member
  // Added after the starting binding is stored. Each has to be used up by the end of the case.
  std::vector<Fault> faults;
  std::string sa_ns = "korvane-function";
  // The whole sequence is compared, so a repeated GET or one retry too many fails the case.
  std::vector<std::string> methods;  // requests in order: GET and PATCH on the binding, POST on the collection
  std::vector<std::string> lines;
  std::optional<ExpectedError> error;
  std::optional<std::string> final_subjects;  // nullopt: no binding at the end
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Repeats the whole sequence, not each element: {"PATCH", "POST"} with n = 10 gives 20 entries
// that alternate.
std::vector<std::string> Repeat(const std::vector<std::string>& v, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), v.begin(), v.end());
  return out;
}

// The first list is taken by value, so it can be extended and returned without changing the
// caller's.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // The account is matched by name and namespace only: here it is listed as a User.
  const std::string fetcher_as_user =
      R"({"kind":"User","apiGroup":"rbac.authorization.k8s.io","name":"korvane-fetcher","namespace":"korvane-function"})";
  cases.push_back({.name = "AlreadyPresentWhateverTheKind",
                   .stored_subjects = "[" + kBuilder + "," + fetcher_as_user + "]",
                   .methods = {"GET"},
                   .lines = {kFetcherPresentLine},
                   .final_subjects = "[" + kBuilder + "," + fetcher_as_user + "]"});
  cases.push_back({.name = "PresentWithoutTheAccount",
                   .stored_subjects = kOnlyBuilder,
                   .methods = {"GET", "PATCH"},
                   .lines = {kPatchedLine},
                   .final_subjects = kBuilderThenFetcher});
  cases.push_back({.name = "SameNameOtherNamespaceIsPatched",
                   .stored_subjects = R"([{"kind":"ServiceAccount","name":"korvane-fetcher","namespace":"other"}])",
                   .methods = {"GET", "PATCH"},
                   .lines = {kPatchedLine},
                   .final_subjects = R"([{"kind":"ServiceAccount","name":"korvane-fetcher","namespace":"other"},)" +
                                     kFetcher + "]"});
  cases.push_back({.name = "Missing",
                   .methods = {"GET", "POST"},
                   .lines = {kMissingLine},
                   .final_subjects = kOnlyFetcher});
  // Another writer creates the binding between our get and our create: the get is answered
  // "not found" although the binding is there, so the create meets the server's own AlreadyExists.
  cases.push_back({.name = "CreateRacesAnotherWriter",
                   .stored_subjects = kOnlyBuilder,
                   .faults = {NamedStatus("GET", 404, "NotFound", kNotFoundMsg)},
                   .methods = {"GET", "POST", "GET", "PATCH"},
                   .lines = {kMissingLine, kPatchedLine},
                   .final_subjects = kBuilderThenFetcher});
  // The binding is gone by the time of the patch: the get is answered with a binding the
  // cluster no longer holds, so the patch meets the server's own NotFound.
  cases.push_back({.name = "DeletedBetweenGetAndPatch",
                   .faults = {GetAnswering(BindingObject(kOnlyBuilder))},
                   .methods = {"GET", "PATCH", "POST"},
                   .lines = {kCreatedLine},
                   .final_subjects = kOnlyFetcher});
  // Deleted before the patch and made anew by another writer before our create.
  cases.push_back({.name = "DeletedThenRecreatedByAnotherWriter",
                   .stored_subjects = kOnlyBuilder,
                   .faults = {NamedStatus("PATCH", 404, "NotFound", kNotFoundMsg)},
                   .methods = {"GET", "PATCH", "POST", "GET", "PATCH"},
                   .lines = {kExistsLine, kPatchedLine},
                   .final_subjects = kBuilderThenFetcher});
  cases.push_back({.name = "TenConflicts",
                   .stored_subjects = kOnlyBuilder,
                   .faults = {NamedStatus("PATCH", 409, "Conflict", kConflictMsg, 10)},
                   .methods = Concat({"GET"}, Repeat({"PATCH", "GET"}, 10)),
                   .lines = Concat(Repeat({kConflictLine}, 10), {GaveUpLine(kConflictMsg)}),
                   .error = ExpectedError{kConflictMsg, "Conflict", 409},
                   .final_subjects = kOnlyBuilder});
  cases.push_back({.name = "NineConflictsThenPatched",
                   .stored_subjects = kOnlyBuilder,
                   .faults = {NamedStatus("PATCH", 409, "Conflict", kConflictMsg, 9)},
                   .methods = Concat(Concat({"GET"}, Repeat({"PATCH", "GET"}, 9)), {"PATCH"}),
                   .lines = Concat(Repeat({kConflictLine}, 9), {kPatchedLine}),
                   .final_subjects = kBuilderThenFetcher});
  // Every patch finds the binding missing and every create finds it present.
  cases.push_back({.name = "TenAlreadyExistsOnCreate",
                   .stored_subjects = kOnlyBuilder,
                   .faults = {NamedStatus("PATCH", 404, "NotFound", kNotFoundMsg, 10)},
                   .methods = Concat({"GET", "PATCH", "POST"}, Repeat({"GET", "PATCH", "POST"}, 9)),
                   .lines = Concat(Repeat({kExistsLine}, 10), {GaveUpLine(kExistsMsg)}),
                   .error = ExpectedError{kExistsMsg, "AlreadyExists", 409},
                   .final_subjects = kOnlyBuilder});
  cases.push_back({.name = "CreateFailsOtherwise",
                   .faults = {NamedStatus("POST", 403, "Forbidden", "forbidden to create", 1, kCollectionPath)},
                   .methods = {"GET", "POST"},
                   .lines = {kMissingLine},
                   .error = ExpectedError{"forbidden to create", "Forbidden", 403}});
  // A NotFound on create (the namespace is gone) is a plain failure of the create.
  {
    Fault ns_gone = Fault::StatusAnswer("POST", kCollectionPath, 404, "NotFound", R"(namespaces "default" not found)");
    ns_gone.details = Fault::Details::kNamed;
    ns_gone.details_name = "default";
    cases.push_back({.name = "CreateAfterPatchNotFoundFailsOtherwise",
                     .stored_subjects = kOnlyBuilder,
                     .faults = {NamedStatus("PATCH", 404, "NotFound", kNotFoundMsg), ns_gone},
                     .methods = {"GET", "PATCH", "POST"},
                     .lines = {R"(Error returned by rolebinding create, namespaces "default" not found)"},
                     .error = ExpectedError{R"(namespaces "default" not found)", "NotFound", 404},
                     .final_subjects = kOnlyBuilder});
  }
  {
    Fault invalid = Fault::StatusAnswer("PATCH", kItemPath, 422, "Invalid", kRejectedMsg);
    invalid.details = Fault::Details::kEmpty;
    // The binding is unchanged after the 422: no failed test, the patch cannot be applied.
    cases.push_back({.name = "PatchFailsOtherwise",
                     .stored_subjects = kOnlyBuilder,
                     .faults = {invalid},
                     .methods = {"GET", "PATCH", "GET"},
                     .lines = {"Error returned by rolebinding patch : " + kRejectedMsg},
                     .error = ExpectedError{kRejectedMsg, "Invalid", 422},
                     .final_subjects = kOnlyBuilder});
  }
  // With no "subjects" member there is nothing to append to: the list is added whole.
  cases.push_back({.name = "BindingWithoutSubjectsGetsTheAccount",
                   .stored_subjects = "",
                   .store_without_subjects = true,
                   .methods = {"GET", "PATCH"},
                   .lines = {kPatchedLine},
                   .final_subjects = kOnlyFetcher});
  // Another writer added the account between the get and the patch: the patch's test fails
  // (422), the binding read again holds the account, nothing is added twice.
  cases.push_back({.name = "AccountAddedByAnotherWriterSinceTheGet",
                   .stored_subjects = kBuilderThenFetcher,
                   .faults = {StaleGet(kOnlyBuilder)},
                   .methods = {"GET", "PATCH", "GET"},
                   .lines = {kRejectedLine, kFetcherPresentLine},
                   .final_subjects = kBuilderThenFetcher});
  // Another writer changed the binding otherwise: read again, patched against what it holds now.
  {
    const std::string other = R"({"kind":"ServiceAccount","name":"other","namespace":"ops"})";
    cases.push_back({.name = "BindingChangedOtherwiseSinceTheGet",
                     .stored_subjects = "[" + kBuilder + "," + other + "]",
                     .faults = {StaleGet(kOnlyBuilder)},
                     .methods = {"GET", "PATCH", "GET", "PATCH"},
                     .lines = {kRejectedLine, kPatchedLine},
                     .final_subjects = "[" + kBuilder + "," + other + "," + kFetcher + "]"});
  }
  // The read after a conflict fails: its error is logged and returned.
  {
    Fault second_get = NamedStatus("GET", 403, "Forbidden", kForbiddenMsg);
    second_get.skip = 1;
    cases.push_back({.name = "ReadAfterConflictFails",
                     .stored_subjects = kOnlyBuilder,
                     .faults = {NamedStatus("PATCH", 409, "Conflict", kConflictMsg), second_get},
                     .methods = {"GET", "PATCH", "GET"},
                     .lines = {"Error returned by rolebinding get : " + kForbiddenMsg},
                     .error = ExpectedError{kForbiddenMsg, "Forbidden", 403},
                     .final_subjects = kOnlyBuilder});
  }
  cases.push_back({.name = "EmptySaNamespace",
                   .stored_subjects = kOnlyBuilder,
                   .sa_ns = "",
                   .methods = {"GET", "PATCH"},
                   .lines = {kPatchedLine},
                   .final_subjects = "[" + kBuilder + R"(,{"kind":"ServiceAccount","name":"korvane-fetcher"}])"});
  cases.push_back({.name = "EmptySaNamespaceAlreadyPresent",
                   .stored_subjects = R"([{"kind":"ServiceAccount","name":"korvane-fetcher"}])",
                   .sa_ns = "",
                   .methods = {"GET"},
                   .lines = {"SA : korvane-fetcher. already present in rolebinding : package-getter-binding.default, "
                             "so nothing to add"},
                   .final_subjects = R"([{"kind":"ServiceAccount","name":"korvane-fetcher"}])"});
  cases.push_back({.name = "ForbiddenGet",
                   .stored_subjects = kOnlyBuilder,
                   .faults = {NamedStatus("GET", 403, "Forbidden", kForbiddenMsg)},
                   .methods = {"GET"},
                   .lines = {},
                   .error = ExpectedError{kForbiddenMsg, "Forbidden", 403},
                   .final_subjects = kOnlyBuilder});
  return cases;
}

// The patch of the account against a binding read at `rv`, appending to its subjects (or adding
// the list when it had none).
std::string ExpectedPatchBody(const std::string& sa_ns, const std::string& rv, bool had_subjects) {
  const std::string subject = R"({"kind":"ServiceAccount","name":"korvane-fetcher")" +
                              (sa_ns.empty() ? std::string() : R"(,"namespace":")" + sa_ns + "\"") + "}";
  return R"([{"op":"test","path":"/metadata/resourceVersion","value":")" + rv + R"("},)" +
         (had_subjects ? R"({"op":"add","path":"/subjects/-","value":)" + subject + "}]"
                       : R"({"op":"add","path":"/subjects","value":[)" + subject + "]}]");
}

// The body of the POST, byte for byte. In contrast to the patch it ends in a line feed, and it
// carries an explicit null creationTimestamp and an empty apiGroup in roleRef. The namespace of
// the subject is left out when empty, as in the patch.
std::string ExpectedCreateBody(const std::string& sa_ns) {
  return R"({"kind":"RoleBinding","apiVersion":"rbac.authorization.k8s.io/v1beta1",)"
         R"("metadata":{"name":"package-getter-binding","namespace":"default","creationTimestamp":null},)"
         R"("subjects":[{"kind":"ServiceAccount","name":"korvane-fetcher")" +
         (sa_ns.empty() ? std::string() : R"(,"namespace":")" + sa_ns + "\"") +
         R"(}],"roleRef":{"apiGroup":"","kind":"ClusterRole","name":"package-getter"}})" + "\n";
}

class SetupRoleBindingTest : public ::testing::TestWithParam<Case> {};

TEST_P(SetupRoleBindingTest, RequestsLinesResultAndClusterState) {
  const Case& c = GetParam();
  auto cluster = Connect();
  ASSERT_TRUE(cluster);
  Emulator& emu = *cluster->emu;
  std::string stored_rv;
  if (c.stored_subjects) {
    Json put;
    const std::string err = emu.Put(BindingObject(c.store_without_subjects ? std::nullopt : c.stored_subjects), &put);
    ASSERT_EQ(err, "");
    stored_rv = put["metadata"]["resourceVersion"];
  }
  for (const Fault& f : c.faults) emu.AddFault(f);
  emu.ClearRequests();

  StderrCapture capture;
  auto result = SetupRoleBinding(cluster->clientset, kRb, kRbNs, kRole, kRoleKind, kSa, c.sa_ns);
  const std::string err = capture.Stop();

  EXPECT_EQ(PlainMessages(err), c.lines) << err;

  if (c.error) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.error->message);
    // An error of the server's carries its answer; any other error carries none.
    const ServerAnswer none;
    const ServerAnswer& answer = result.error().answer ? *result.error().answer : none;
    EXPECT_EQ(result.error().answer.has_value(), c.error->code != 0);
    EXPECT_EQ(answer.reason, c.error->reason);
    EXPECT_EQ(answer.code, c.error->code);
  } else {
    EXPECT_TRUE(result) << result.error().text();
  }

  const auto requests = emu.Requests();
  std::vector<std::string> methods;
  // The first patch tests the resource version of the binding the first get answered: the
  // stored one, or that of a stale answer (none when it carries none). A later patch follows a
  // read made since, of whatever the binding then was.
  std::string first_rv = stored_rv;
  bool first_has_subjects = !c.store_without_subjects;
  for (const Fault& f : c.faults) {
    if (f.method == "GET" && f.action == Fault::Action::kGarbled) {
      const Json answered = Json::parse(f.body);
      first_rv = answered["metadata"].value("resourceVersion", "");
      first_has_subjects = answered.contains("subjects");
    }
  }
  bool first_patch = true;
  for (const auto& r : requests) {
    methods.push_back(r.method);
    if (r.method == "POST") {
      EXPECT_EQ(r.path, kCollectionPath);
      EXPECT_EQ(r.body, ExpectedCreateBody(c.sa_ns));
    } else {
      EXPECT_EQ(r.path, kItemPath) << r.method;
    }
    if (r.method == "PATCH") {
      if (first_patch) {
        EXPECT_EQ(r.body, ExpectedPatchBody(c.sa_ns, first_rv, first_has_subjects));
      } else {
        const Json patch = Json::parse(r.body);
        ASSERT_TRUE(patch.is_array() && patch.size() == 2u) << r.body;
        EXPECT_EQ(patch[0]["op"], "test");
        const std::string rv = patch[0]["path"] == "/metadata/resourceVersion" ? patch[0].value("value", "") : "";
        EXPECT_FALSE(rv.empty()) << r.body;
        EXPECT_EQ(r.body, ExpectedPatchBody(c.sa_ns, rv, patch[1]["path"] == "/subjects/-"));
      }
      first_patch = false;
      EXPECT_EQ(r.content_type, "application/json-patch+json");
    }
    if (r.method == "GET") {
      EXPECT_EQ(r.body, "");
    }
  }
  EXPECT_EQ(methods, c.methods);
  EXPECT_EQ(emu.PendingFaults(), 0u);

  const auto stored = emu.Get("rbac.authorization.k8s.io", "rolebindings", kRbNs, kRb);
  if (c.final_subjects) {
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("subjects", Json()), Json::parse(*c.final_subjects)) << stored->dump();
    EXPECT_EQ((*stored)["roleRef"]["kind"], kRoleKind);
    EXPECT_EQ((*stored)["roleRef"]["name"], kRole);
  } else if (c.store_without_subjects) {
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->contains("subjects")) << stored->dump();
  } else {
    EXPECT_FALSE(stored) << stored->dump();
  }
}

// Names each test after its case, so a failing scenario can be found and run by name instead of by
// its index.
INSTANTIATE_TEST_SUITE_P(Outcomes, SetupRoleBindingTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// AddSaToRoleBindingWithRetries called on its own, without a binding read by its caller, reads
// it first: an account already listed is not listed twice, a missing binding is created.
TEST(AddSaToRoleBindingWithRetries, ReadsFirstAndNeverListsAnAccountTwice) {
  struct Row {
    const char* what;
    std::optional<std::string> stored;
    std::vector<std::string> methods;
    std::string line;
    std::string final_subjects;
  };
  const std::vector<Row> rows = {
      {"already a subject", kOnlyFetcher, {"GET"}, kFetcherPresentLine, kOnlyFetcher},
      {"not a subject", kOnlyBuilder, {"GET", "PATCH"}, kPatchedLine, kBuilderThenFetcher},
      {"no binding", std::nullopt, {"GET", "POST"}, kCreatedLine, kOnlyFetcher},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto cluster = Connect();
    ASSERT_TRUE(cluster);
    Emulator& emu = *cluster->emu;
    if (row.stored) {
      ASSERT_EQ(emu.Put(BindingObject(*row.stored)), "");
    }
    emu.ClearRequests();

    StderrCapture capture;
    auto result = AddSaToRoleBindingWithRetries(cluster->clientset, kRb, kRbNs, kSa, "korvane-function", kRole,
                                                kRoleKind);
    const std::string err = capture.Stop();

    EXPECT_TRUE(result) << result.error().text();
    EXPECT_EQ(PlainMessages(err), std::vector<std::string>{row.line});
    std::vector<std::string> methods;
    for (const auto& r : emu.Requests()) methods.push_back(r.method);
    EXPECT_EQ(methods, row.methods);
    const auto stored = emu.Get("rbac.authorization.k8s.io", "rolebindings", kRbNs, kRb);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["subjects"], Json::parse(row.final_subjects));
  }
}

// The patch document byte for byte: the test of the resource version read, then the add, with
// the encoder's escaping and the omitted namespace; a binding read without subjects gets the
// list added whole.
TEST(PatchDocument, Bytes) {
  struct Row {
    std::string sa, ns;
    bool has_subjects;
    std::string want;
  };
  const std::string test = R"({"op":"test","path":"/metadata/resourceVersion","value":"42"})";
  const std::vector<Row> rows = {
      {"sa", "ns", true,
       "[" + test +
           R"(,{"op":"add","path":"/subjects/-","value":{"kind":"ServiceAccount","name":"sa","namespace":"ns"}}])"},
      {"sa", "", true,
       "[" + test + R"(,{"op":"add","path":"/subjects/-","value":{"kind":"ServiceAccount","name":"sa"}}])"},
      {"a<b>&\"c\\", "n\n", true,
       "[" + test +
           R"(,{"op":"add","path":"/subjects/-","value":{"kind":"ServiceAccount","name":"a\u003cb\u003e\u0026\"c\\","namespace":"n\n"}}])"},
      {"sa", "ns", false,
       "[" + test +
           R"(,{"op":"add","path":"/subjects","value":[{"kind":"ServiceAccount","name":"sa","namespace":"ns"}]}])"},
  };
  for (const Row& r : rows) {
    k8s::RoleBinding read;
    read.Metadata.ResourceVersion = "42";
    if (r.has_subjects) read.Subjects = std::vector<k8s::Subject>{{.Kind = "User", .Name = "someone"}};
    EXPECT_EQ(makeAddSubjectPatch(r.sa, r.ns, read), r.want) << r.sa;
  }
}

// Every key of a PatchSpec is written, even when empty; the subject leaves out apiGroup and
// namespace when empty.
TEST(PatchDocument, PatchSpecKeepsEmptyKeys) {
  // An empty PatchSpec still writes op, path and value, and the subject its kind and name, all as
  // "". Only apiGroup and namespace disappear, and the second check shows where they stand when
  // set.
  EXPECT_EQ(support::EncodeJson(PatchSpec{}), R"({"op":"","path":"","value":{"kind":"","name":""}})");
  EXPECT_EQ(support::EncodeJson(PatchSpec{.Op = "add",
                                          .Path = "/subjects/-",
                                          .Value = {.Kind = "Group", .APIGroup = "g", .Name = "n", .Namespace = "s"}}),
            R"({"op":"add","path":"/subjects/-","value":{"kind":"Group","apiGroup":"g","name":"n","namespace":"s"}})");
}

TEST(MakeRoleBindingObj, OneSubjectAndEmptyRoleRefGroup) {
  const k8s::RoleBinding rb = makeRoleBindingObj("rb", "rb-ns", "r", "Role", "sa", "sa-ns");
  EXPECT_EQ(support::EncodeJson(rb), R"({"metadata":{"name":"rb","namespace":"rb-ns","creationTimestamp":null},)"
                                     R"("subjects":[{"kind":"ServiceAccount","name":"sa","namespace":"sa-ns"}],)"
                                     R"("roleRef":{"apiGroup":"","kind":"Role","name":"r"}})");
}

// The optional list keeps a missing "subjects" member apart from an empty one; neither contains
// the account. Name and namespace both have to be equal, with case counting, and an empty
// namespace matches only an empty one, so it is not a wildcard.
TEST(IsSAInRoleBinding, MatchesNameAndNamespaceOnly) {
  using Subjects = std::optional<std::vector<k8s::Subject>>;
  struct Row {
    const char* what;
    Subjects subjects;
    std::string sa, ns;
    bool want;
  };
  // Each of these two has a name and a namespace of its own, so rows that mix them, such as
  // "fetcher" with "bld", show that both parts are compared on the same subject.
  const k8s::Subject fetcher{.Kind = "ServiceAccount", .Name = "fetcher", .Namespace = "fn"};
  const k8s::Subject other{.Kind = "ServiceAccount", .Name = "builder", .Namespace = "bld"};
  const std::vector<Row> rows = {
      {"no subjects member", std::nullopt, "fetcher", "fn", false},
      {"empty subjects", std::vector<k8s::Subject>{}, "fetcher", "fn", false},
      {"first subject", Subjects{{fetcher, other}}, "fetcher", "fn", true},
      {"later subject", Subjects{{other, fetcher}}, "fetcher", "fn", true},
      {"any kind and group",
       Subjects{{{.Kind = "Group", .APIGroup = "rbac.authorization.k8s.io", .Name = "fetcher", .Namespace = "fn"}}},
       "fetcher", "fn", true},
      {"other namespace", Subjects{{fetcher}}, "fetcher", "bld", false},
      {"other name", Subjects{{fetcher}}, "builder", "fn", false},
      {"case matters", Subjects{{fetcher}}, "Fetcher", "fn", false},
      {"empty namespace matches empty", Subjects{{{.Kind = "ServiceAccount", .Name = "fetcher"}}}, "fetcher", "", true},
      {"empty namespace does not match a namespace", Subjects{{fetcher}}, "fetcher", "", false},
  };
  for (const Row& r : rows) {
    // A new binding for each row, with only its subjects set, so the result cannot depend on its
    // name or role.
    k8s::RoleBinding rb;
    rb.Subjects = r.subjects;
    EXPECT_EQ(isSAInRoleBinding(rb, r.sa, r.ns), r.want) << r.what;
  }
}

}  // namespace
}  // namespace vantrell::common
