// The privilege migration through the real binary: the decision whether "default" needs role
// bindings (with both of its lists retried, and a list that never answers ending the run
// instead of passing for empty), the three role-binding steps, then the removal of the two
// cluster-admin bindings (grant before revoke: a run that stops before the removal leaves
// them), and the role-binding utility's races as the emulator's scripted faults play them.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_harness.h"

namespace vantrell::e2e {
namespace {

// Both the scripted answer and the expected stderr use this text, so a row that ends on a failed
// DELETE also checks that the server's message reaches the user, after "err : ". The same failure
// sent only four times leaves no trace in the expected output, because the fifth attempt succeeds.
constexpr const char* kServerError = "etcdserver: leader changed";
// Scripted for the PATCH of the second step, where a single 500 is enough to end the run, unlike a
// failed list or DELETE, which is tried up to five times. The text shows up in the patch log line
// but not in the closing "Error setting up rolebinding" line.
constexpr const char* kOtherError = "the server is currently unable to handle the request";
// The decode error of the emulator's garbled 200 body.
constexpr const char* kGarbledError =
    "decoding JSON: The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, "
    "etc.";

// A completed removal: the builder's binding goes first, then the fetcher's. Rows that stop before
// the removal leave this out of their expected requests, which is how they state that nothing was
// revoked. A row without the two bindings spells out the same DELETEs with 404 instead.
const std::vector<std::string> kRemoval = {Req("DELETE", kBuilderCrb, 200), Req("DELETE", kFetcherCrb, 200)};
// Both lists of "default" answered, and empty or holding no package.
const std::vector<std::string> kEmptyDefault = {Req("GET", kPackagesDefault, 200), Req("GET", kFunctionsDefault, 200)};
// Expected stderr of the phase that VerifiedPrefix() covers on the request side; the rows pair the
// two. It has to be defined above the tables and concatenated first, since the expected output is
// in the order it is printed.
const std::string kBeforeSetup = kVerifying + kVerified;

// The three steps on a cluster that holds neither role binding.
const std::vector<std::string> kFreshSteps = {Req("GET", kPackageGetterRb, 404), Req("POST", kRoleBindings, 201),
                                              Req("GET", kPackageGetterRb, 200), Req("PATCH", kPackageGetterRb, 200),
                                              Req("GET", kSecretGetterRb, 404),  Req("POST", kRoleBindings, 201)};
// Announces the attempt, not its success: it follows the 404 to the GET and is expected even where
// the POST is then answered 409, as in CreateRacesAnotherWriter.
const std::string kCreatingPackageGetter =
    Plain("Rolebinding package-getter-binding does NOT exist in ns default. Creating it");
// Belongs to the third step. It can appear without the package-getter line, as when that binding
// already exists and only this one is missing.
const std::string kCreatingSecretGetter =
    Plain("Rolebinding secret-configmap-getter-binding does NOT exist in ns default. Creating it");
// Expected once for each PATCH answered 200, whichever account was added, because the line does
// not name the account. When both accounts have to be patched into an existing binding it
// therefore appears twice in a row.
const std::string kPatchedPackageGetter = Plain("Patched rolebinding : package-getter-binding.default");
// Three lines for the six requests of kFreshSteps: create, patch, create. A successful POST prints
// nothing more, and the third step needs no patch because its binding gets the fetcher alone. The
// strings it joins must be defined above it, since namespace-scope objects of a file are
// initialized in order of definition.
const std::string kFreshLines = kCreatingPackageGetter + kPatchedPackageGetter + kCreatingSecretGetter;

// A subject as the state lines print it: kind, then name and namespace joined by a dot. The kind
// matters here, as one row expects a "User" with this same name and namespace.
const std::string kFetcher = "ServiceAccount korvane-fetcher.korvane-function";
const std::string kBuilder = "ServiceAccount korvane-builder.korvane-builder";
// Ends at the colon without a space, so each row adds " " before the first subject and ", "
// between further ones.
const std::string kPackageGetterState = "RoleBinding default/package-getter-binding -> ClusterRole/package-getter:";
const std::string kSecretGetterState =
    "RoleBinding default/secret-configmap-getter-binding -> ClusterRole/secret-configmap-getter:";
// Subject order is part of the expectation: the create puts the fetcher in, the later patch
// appends the builder. The secret getter lists the fetcher only, so a builder showing up there
// would be a mismatch.
const std::vector<std::string> kFreshState = {kPackageGetterState + " " + kFetcher + ", " + kBuilder,
                                              kSecretGetterState + " " + kFetcher};
// What is left when a run ends before its first effective DELETE. Rows that also expect role
// bindings put these two lines first, then the RoleBinding lines.
const std::vector<std::string> kBothClusterAdmin = {"ClusterRoleBinding korvane-builder-crd",
                                                    "ClusterRoleBinding korvane-fetcher-crd"};

// Answers the first `count` matching requests with a 500 and leaves later ones to the emulator.
// With count 4 on a DELETE the fifth attempt gets 200 and the run passes; with count 5 all
// attempts are used up and the run exits with 1.
Fault Fails(const std::string& method, const std::string& path, const std::string& message, int count) {
  return Fault::StatusAnswer(method, path, 500, "InternalError", message, count);
}

// `n` copies of `lines`, one after the other.
std::vector<std::string> Repeat(const std::vector<std::string>& lines, int n) {
  // Whole groups are repeated in order, where Times() repeats a single request: a PATCH and GET
  // pair with n = 2 gives PATCH, GET, PATCH, GET. An n of 0 gives an empty list.
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), lines.begin(), lines.end());
  return out;
}

// The message is that of the list that failed last: when neither list answers, the function list's
// error is expected and the package list's is dropped. The "5 retries" in the text are five
// requests in total, not one plus five.
std::string NotListed(const std::string& message) {
  return "Error: " + message + " listing korvane objects in default namespace even after 5 retries\n";
}

std::vector<Row> RemovalAndSetupRows() {
  // With({}) supplies the two cluster-admin bindings, while the first row's plain {} has neither;
  // its two 404s count as removed and the run exits with 0. A garbled 200 to a DELETE counts as a
  // failure and is retried like a 500. In StepTwoFails the fetcher's grant from the first step
  // stays, as completed steps are not rolled back.
  return {
      {.name = "NeitherClusterRoleBindingExists",
       .objects = {},
       .requests = Seq({VerifiedPrefix(),
                        {Req("GET", kPackagesDefault, 200), Req("GET", kFunctionsDefault, 200),
                         Req("DELETE", kBuilderCrb, 404), Req("DELETE", kFetcherCrb, 404)}}),
       .err = kBeforeSetup + kNoObjects + kRemoved,
       .exit_code = 0,
       .state = {}},
      {.name = "FirstDeleteFailsFiveTimes",
       .objects = With({}),
       .faults = {Fails("DELETE", kBuilderCrb, kServerError, 5)},
       .requests = Seq({VerifiedPrefix(), kEmptyDefault, Times(5, Req("DELETE", kBuilderCrb, 500))}),
       .err = kBeforeSetup + kNoObjects + "Error deleting rolebinding : korvane-builder-crd, err : " + kServerError +
              "\n",
       .exit_code = 1,
       .state = kBothClusterAdmin},
      {.name = "SecondDeleteFailsFiveTimes",
       .objects = With({}),
       .faults = {Fails("DELETE", kFetcherCrb, kServerError, 5)},
       .requests = Seq({VerifiedPrefix(),
                        kEmptyDefault,
                        {Req("DELETE", kBuilderCrb, 200)},
                        Times(5, Req("DELETE", kFetcherCrb, 500))}),
       .err = kBeforeSetup + kNoObjects + "Error deleting rolebinding : korvane-fetcher-crd, err : " + kServerError +
              "\n",
       .exit_code = 1,
       .state = {"ClusterRoleBinding korvane-fetcher-crd"}},
      {.name = "DeleteAnsweredWithGarbageFiveTimes",
       .objects = With({}),
       .faults = {Fault::Garbled("DELETE", kBuilderCrb, 5)},
       .requests = Seq({VerifiedPrefix(), kEmptyDefault, Times(5, Req("DELETE", kBuilderCrb, 200))}),
       .err = kBeforeSetup + kNoObjects + "Error deleting rolebinding : korvane-builder-crd, err : " + kGarbledError +
              "\n",
       .exit_code = 1,
       .state = kBothClusterAdmin},
      {.name = "DeleteFailsFourTimesThenSucceeds",
       .objects = With({}),
       .faults = {Fails("DELETE", kBuilderCrb, kServerError, 4)},
       .requests = Seq({VerifiedPrefix(), kEmptyDefault, Times(4, Req("DELETE", kBuilderCrb, 500)), kRemoval}),
       .err = kBeforeSetup + kNoObjects + kRemoved,
       .exit_code = 0,
       .state = {}},
      {.name = "PackageButNoFunctionOnFreshCluster",
       .objects = With({PackageObj("default", "hello-pkg"), LocalFunction("shop", "checkout")}),
       .requests = Seq({VerifiedPrefix(), {Req("GET", kPackagesDefault, 200)}, kFreshSteps, kRemoval}),
       .err = kBeforeSetup + kFreshLines + kCreated + kRemoved,
       .exit_code = 0,
       .state = kFreshState},
      {.name = "FunctionButNoPackage",
       .objects = With({LocalFunction("default", "hello")}),
       .requests = Seq({VerifiedPrefix(), kEmptyDefault, kFreshSteps, kRemoval}),
       .err = kBeforeSetup + kFreshLines + kCreated + kRemoved,
       .exit_code = 0,
       .state = kFreshState},
      {.name = "NeitherPackageNorFunctionInDefault",
       .objects = With({PackageObj("shop", "p"), LocalFunction("shop", "checkout")}),
       .requests = Seq({VerifiedPrefix(), kEmptyDefault, kRemoval}),
       .err = kBeforeSetup + kNoObjects + kRemoved,
       .exit_code = 0,
       .state = {}},
      {.name = "StepTwoFails",
       .objects = With({PackageObj("default", "hello-pkg")}),
       .faults = {Fails("PATCH", kPackageGetterRb, kOtherError, 1)},
       .requests = Seq({VerifiedPrefix(),
                        {Req("GET", kPackagesDefault, 200), Req("GET", kPackageGetterRb, 404),
                         Req("POST", kRoleBindings, 201), Req("GET", kPackageGetterRb, 200),
                         Req("PATCH", kPackageGetterRb, 500)}}),
       .err =
           kBeforeSetup + kCreatingPackageGetter +
           Plain(std::string("Error returned by rolebinding patch : ") + kOtherError) +
           "Error setting up rolebinding package-getter-binding for korvane-builder.korvane-builder service account\n",
       .exit_code = 1,
       // The builder keeps its cluster-admin binding: nothing was removed.
       .state = Seq({kBothClusterAdmin, {kPackageGetterState + " " + kFetcher}})},
  };
}

// Both lists of "default" are retried; only two answered, empty lists mean "nothing needed".
std::vector<Row> DefaultListRows() {
  // The two messages differ in their first word, so the expected error line shows which list's
  // failure was reported.
  const std::string pkgError = "packages: etcdserver: request timed out";
  const std::string fnError = "functions: etcdserver: request timed out";
  // A found object settles the question even if the other list failed: five failed package lists
  // followed by one function still lead to the three steps and the removal. Without a found
  // object, one unanswered list is enough for exit code 1 with both cluster-admin bindings kept.
  // The function list is asked only when the package list failed five times or came back empty, so
  // a package found on the third try means no function request.
  return {
      {.name = "PackageListFailsTwiceThenHoldsPackage",
       .objects = With({PackageObj("default", "hello-pkg")}),
       .faults = {Fails("GET", kPackagesDefault, pkgError, 2)},
       .requests = Seq({VerifiedPrefix(),
                        Times(2, Req("GET", kPackagesDefault, 500)),
                        {Req("GET", kPackagesDefault, 200)},
                        kFreshSteps,
                        kRemoval}),
       .err = kBeforeSetup + kFreshLines + kCreated + kRemoved,
       .exit_code = 0,
       .state = kFreshState},
      {.name = "PackageListFailsThenFunctionFound",
       .objects = With({LocalFunction("default", "hello")}),
       .faults = {Fails("GET", kPackagesDefault, pkgError, 5)},
       .requests = Seq({VerifiedPrefix(),
                        Times(5, Req("GET", kPackagesDefault, 500)),
                        {Req("GET", kFunctionsDefault, 200)},
                        kFreshSteps,
                        kRemoval}),
       .err = kBeforeSetup + kFreshLines + kCreated + kRemoved,
       .exit_code = 0,
       .state = kFreshState},
      {.name = "FunctionListFailsFourTimesThenHoldsFunction",
       .objects = With({LocalFunction("default", "hello")}),
       .faults = {Fails("GET", kFunctionsDefault, fnError, 4)},
       .requests = Seq({VerifiedPrefix(),
                        {Req("GET", kPackagesDefault, 200)},
                        Times(4, Req("GET", kFunctionsDefault, 500)),
                        {Req("GET", kFunctionsDefault, 200)},
                        kFreshSteps,
                        kRemoval}),
       .err = kBeforeSetup + kFreshLines + kCreated + kRemoved,
       .exit_code = 0,
       .state = kFreshState},
      {.name = "PackageListNeverAnswersFunctionListEmpty",
       .objects = With({}),
       .faults = {Fails("GET", kPackagesDefault, pkgError, 5)},
       .requests =
           Seq({VerifiedPrefix(), Times(5, Req("GET", kPackagesDefault, 500)), {Req("GET", kFunctionsDefault, 200)}}),
       .err = kBeforeSetup + NotListed(pkgError),
       .exit_code = 1,
       .state = kBothClusterAdmin},
      {.name = "PackageListEmptyFunctionListNeverAnswers",
       .objects = With({}),
       .faults = {Fails("GET", kFunctionsDefault, fnError, 5)},
       .requests =
           Seq({VerifiedPrefix(), {Req("GET", kPackagesDefault, 200)}, Times(5, Req("GET", kFunctionsDefault, 500))}),
       .err = kBeforeSetup + NotListed(fnError),
       .exit_code = 1,
       .state = kBothClusterAdmin},
      {.name = "NeitherListAnswers",
       .objects = With({PackageObj("default", "hidden")}),
       .faults = {Fails("GET", kPackagesDefault, pkgError, 5), Fails("GET", kFunctionsDefault, fnError, 5)},
       .requests = Seq({VerifiedPrefix(), Times(5, Req("GET", kPackagesDefault, 500)),
                        Times(5, Req("GET", kFunctionsDefault, 500))}),
       .err = kBeforeSetup + NotListed(fnError),
       .exit_code = 1,
       .state = kBothClusterAdmin},
  };
}

// The role-binding utility's outcomes and races, reached through the task's three steps.
std::vector<Row> RoleBindingRows() {
  // Scripted as the server's message and expected back in each retry line and in the final give-up
  // line.
  const std::string conflict =
      "Operation cannot be fulfilled on rolebindings.rbac.authorization.k8s.io \"package-getter-binding\": the object "
      "has been modified; please apply your changes to the latest version and try again";
  // Sent by the server but expected nowhere in the output: the set-up error for a failed GET is a
  // fixed sentence that names only the binding and the account.
  const std::string forbidden =
      "rolebindings.rbac.authorization.k8s.io \"package-getter-binding\" is forbidden: User \"admin\" cannot get "
      "resource \"rolebindings\"";
  // The message of the scripted 404s. The run recovers from them, so it is not part of any
  // expected output.
  const std::string gone = "rolebindings.rbac.authorization.k8s.io \"package-getter-binding\" not found";
  // Not scripted by a fault: this is the emulator's own answer to a POST for a binding that
  // exists, so the text must match the emulator's wording.
  const std::string exists = "rolebindings.rbac.authorization.k8s.io \"package-getter-binding\" already exists";
  // Ten is the utility's limit, as "Exceeded maxretries : 10" shows. With a count of 9 the tenth
  // PATCH would be left to the emulator and the row would no longer reach the give-up path.
  Fault conflicts = Fault::StatusAnswer("PATCH", kPackageGetterRb, 409, "Conflict", conflict, 10);
  // One answer is enough because a 403 is not retried. It hits the first GET, which belongs to the
  // first step, so the error names the fetcher's account.
  Fault denied = Fault::StatusAnswer("GET", kPackageGetterRb, 403, "Forbidden", forbidden, 1);
  // The binding is in the cluster from the start, but a scripted 404 hides it from the first GET;
  // the POST then meets it with 409, as if another writer had just created it. Its foreign subject
  // must survive both patches, so the final state lists other.ops first, then the fetcher and the
  // builder.
  const Json otherWriters = RoleBindingObj("package-getter-binding", "package-getter",
                                           {{"ServiceAccount", "other", "ops"}});
  std::string tenConflicts;
  // The tenth conflict is logged as a retry too, before the give-up line. The bound must equal the
  // fault's count and the repeat count in the row's requests.
  for (int i = 0; i < 10; ++i) {
    tenConflicts += Plain(
        "Conflict reported on patch of rolebinding : package-getter-binding.default. Retrying patch "
        "operation, err : " +
        conflict);
  }
  // An account counts as present when name and namespace match, whatever the subject's kind: the
  // "User" entry makes the first step stop after its GET, with no PATCH. In
  // PatchFindsBindingGoneThenBack a PATCH answered 404 leads to a POST, whose 409 leads to a new
  // GET and PATCH; that second create prints no "does NOT exist" line. After each conflict the
  // binding is read again, the tenth included, so the ten pairs end with a GET.
  return {
      {.name = "AccountsAlreadySubjectsOfAnyKind",
       .objects = With({PackageObj("default", "p"),
                        RoleBindingObj("package-getter-binding", "package-getter",
                                       {{"User", "korvane-fetcher", kFnNs},
                                        {"ServiceAccount", "korvane-builder", kBuilderNs}})}),
       .requests = Seq({VerifiedPrefix(),
                        {Req("GET", kPackagesDefault, 200), Req("GET", kPackageGetterRb, 200),
                         Req("GET", kPackageGetterRb, 200), Req("GET", kSecretGetterRb, 404),
                         Req("POST", kRoleBindings, 201)},
                        kRemoval}),
       .err =
           kBeforeSetup +
           Plain("SA : korvane-fetcher.korvane-function already present in rolebinding : package-getter-binding.default, "
                 "so nothing to add") +
           Plain("SA : korvane-builder.korvane-builder already present in rolebinding : package-getter-binding.default, "
                 "so nothing to add") +
           kCreatingSecretGetter + kCreated + kRemoved,
       .exit_code = 0,
       .state = {kPackageGetterState + " User korvane-fetcher.korvane-function, " + kBuilder,
                 kSecretGetterState + " " + kFetcher}},
      {.name = "CreateRacesAnotherWriter",
       .objects = With({PackageObj("default", "p"), otherWriters}),
       .faults = {NamedNotFound("GET", kPackageGetterRb, "package-getter-binding", gone)},
       .requests = Seq({VerifiedPrefix(),
                        {Req("GET", kPackagesDefault, 200), Req("GET", kPackageGetterRb, 404),
                         Req("POST", kRoleBindings, 409), Req("GET", kPackageGetterRb, 200),
                         Req("PATCH", kPackageGetterRb, 200), Req("GET", kPackageGetterRb, 200),
                         Req("PATCH", kPackageGetterRb, 200), Req("GET", kSecretGetterRb, 404),
                         Req("POST", kRoleBindings, 201)},
                        kRemoval}),
       .err = kBeforeSetup + kCreatingPackageGetter + kPatchedPackageGetter + kPatchedPackageGetter +
              kCreatingSecretGetter + kCreated + kRemoved,
       .exit_code = 0,
       .state = {kPackageGetterState + " ServiceAccount other.ops, " + kFetcher + ", " + kBuilder,
                 kSecretGetterState + " " + kFetcher}},
      {.name = "PatchFindsBindingGoneThenBack",
       .objects = With({PackageObj("default", "p")}),
       .faults = {NamedNotFound("PATCH", kPackageGetterRb, "package-getter-binding", gone)},
       .requests = Seq({VerifiedPrefix(),
                        {Req("GET", kPackagesDefault, 200), Req("GET", kPackageGetterRb, 404),
                         Req("POST", kRoleBindings, 201), Req("GET", kPackageGetterRb, 200),
                         Req("PATCH", kPackageGetterRb, 404), Req("POST", kRoleBindings, 409),
                         Req("GET", kPackageGetterRb, 200), Req("PATCH", kPackageGetterRb, 200),
                         Req("GET", kSecretGetterRb, 404), Req("POST", kRoleBindings, 201)},
                        kRemoval}),
       .err = kBeforeSetup + kCreatingPackageGetter +
              Plain("rolebinding object : package-getter-binding.default already exists, retrying patch, err: " +
                    exists) +
              kPatchedPackageGetter + kCreatingSecretGetter + kCreated + kRemoved,
       .exit_code = 0,
       .state = kFreshState},
      {.name = "TenConflictsGiveUp",
       .objects = With({PackageObj("default", "p")}),
       .faults = {conflicts},
       .requests = Seq({VerifiedPrefix(),
                        {Req("GET", kPackagesDefault, 200), Req("GET", kPackageGetterRb, 404),
                         Req("POST", kRoleBindings, 201), Req("GET", kPackageGetterRb, 200)},
                        Repeat({Req("PATCH", kPackageGetterRb, 409), Req("GET", kPackageGetterRb, 200)}, 10)}),
       .err =
           kBeforeSetup + kCreatingPackageGetter + tenConflicts +
           Plain("Exceeded maxretries : 10 adding SA: korvane-builder.korvane-builder to rolebinding : "
                 "package-getter-binding.default, giving up, err: " +
                 conflict) +
           "Error setting up rolebinding package-getter-binding for korvane-builder.korvane-builder service account\n",
       .exit_code = 1,
       .state = Seq({kBothClusterAdmin, {kPackageGetterState + " " + kFetcher}})},
      {.name = "GetForbidden",
       .objects = With({PackageObj("default", "p")}),
       .faults = {denied},
       .requests = Seq({VerifiedPrefix(), {Req("GET", kPackagesDefault, 200), Req("GET", kPackageGetterRb, 403)}}),
       .err =
           kBeforeSetup +
           "Error setting up rolebinding package-getter-binding for korvane-fetcher.korvane-function service account\n",
       .exit_code = 1,
       .state = kBothClusterAdmin},
  };
}

// Empty fixture that only carries the row type. Each table has its own, so its tests get their own
// suite name and can be filtered separately.
class RemovalAndSetupRow : public ::testing::TestWithParam<Row> {};
TEST_P(RemovalAndSetupRow, RequestsOutputStatusAndClusterState) { ExpectRow(GetParam()); }
// The row name becomes the last part of the test name, as in
// Table/RemovalAndSetupRow.RequestsOutputStatusAndClusterState/StepTwoFails. GoogleTest accepts
// only letters, digits and underscores there and rejects duplicates within a table.
INSTANTIATE_TEST_SUITE_P(Table, RemovalAndSetupRow, ::testing::ValuesIn(RemovalAndSetupRows()),
                         [](const auto& info) { return info.param.name; });

class DefaultListRow : public ::testing::TestWithParam<Row> {};
TEST_P(DefaultListRow, RequestsOutputStatusAndClusterState) { ExpectRow(GetParam()); }
// The prefix "Table" can be reused because the suite name keeps the instantiations apart.
INSTANTIATE_TEST_SUITE_P(Table, DefaultListRow, ::testing::ValuesIn(DefaultListRows()),
                         [](const auto& info) { return info.param.name; });

class RoleBindingRow : public ::testing::TestWithParam<Row> {};
TEST_P(RoleBindingRow, RequestsOutputStatusAndClusterState) { ExpectRow(GetParam()); }
// Rows added to RoleBindingRows() are picked up here without further registration; they need only
// a name not yet used in that table.
INSTANTIATE_TEST_SUITE_P(Table, RoleBindingRow, ::testing::ValuesIn(RoleBindingRows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantrell::e2e
