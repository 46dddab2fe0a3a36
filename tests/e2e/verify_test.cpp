// The reference verification through the real binary: one row per case of its failure table
// and edge cases. A run that passes goes on through the rest of the task (nothing in
// "default", so it ends with the removal); a refused run changes nothing in the cluster.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_harness.h"

namespace vantrell::e2e {
namespace {

// Serves both as the message of the injected 500 answer and as part of the error line that
// ListFailsFiveTimes expects, so the two stay equal when the text changes.
constexpr const char* kListError = "etcdserver: request timed out";

// Answers the list of all functions with a 500 for `count` requests. The rows use it on both sides
// of the limit of five attempts: with 4 the fifth request gets 200 and the run goes on through
// kRestOfRun, with 5 no attempt is left and the run ends with status 1 and the cluster untouched.
Fault ListFails(int count) {
  return Fault::StatusAnswer("GET", kFunctionsAll, 500, "InternalError", kListError, count);
}

// What follows a passed verification on a cluster with nothing in "default".
const std::vector<std::string> kRestOfRun = {Req("GET", kPackagesDefault, 200), Req("GET", kFunctionsDefault, 200),
                                             Req("DELETE", kBuilderCrb, 200), Req("DELETE", kFetcherCrb, 200)};

// A refused run: the info line, the two refusal lines, then the error list through fatal.
std::string Refused(const std::string& list_text) { return kVerifying + kRefusal + list_text + "\n"; }

// The rows pin the rules of the check. A reference is refused when its namespace is not exactly
// the function's own: "Shop" differs from "shop", and an empty namespace is foreign too. Errors
// follow the list order of the functions, not the order of insertion: beta/b is added before
// alpha/a, yet a.alpha is reported first. Within one function, secrets come before config maps and
// the package comes last.
std::vector<Row> Rows() {
  // In FunctionObj, each reference gives the namespace first, then the name.
  // FourForeignReferencesInOrder has six references: shop/ok and shop/local lie in the function's
  // own namespace and give no line, which leaves the four errors of the header, "default" being as
  // foreign as the rest. A list text ends with two newlines and Refused adds a third. Rows that
  // pass expect an empty state, since nothing in "default" needs a role binding and the two
  // cluster-admin bindings are deleted.
  return {
      {.name = "NoFunction",
       .objects = With({}),
       .requests = Seq({VerifiedPrefix(), kRestOfRun}),
       .err = kVerifying + kVerified + kNoObjects + kRemoved,
       .exit_code = 0,
       .state = {}},
      {.name = "ListFailsFourTimesThenAnswers",
       .objects = With({LocalFunction("shop", "checkout")}),
       .faults = {ListFails(4)},
       .requests = Seq({{Req("GET", kCrdGet, 200)},
                        Times(4, Req("GET", kFunctionsAll, 500)),
                        {Req("GET", kFunctionsAll, 200)},
                        kRestOfRun}),
       .err = kVerifying + kVerified + kNoObjects + kRemoved,
       .exit_code = 0,
       .state = {}},
      {.name = "ListFailsFiveTimes",
       .objects = With({LocalFunction("shop", "checkout")}),
       .faults = {ListFails(5)},
       .requests = Seq({{Req("GET", kCrdGet, 200)}, Times(5, Req("GET", kFunctionsAll, 500))}),
       .err = kVerifying + "Error: " + kListError + " listing functions even after 5 retries\n",
       .exit_code = 1,
       .state = kUntouched},
      {.name = "FourForeignReferencesInOrder",
       .objects = With({FunctionObj("shop", "checkout", {{"shop", "ok"}, {"vault", "stripe"}, {"default", "api-key"}},
                                    {{"config", "prices"}, {"shop", "local"}}, "default", "shared-pkg")}),
       .requests = VerifiedPrefix(),
       .err = Refused("4 errors occurred:\n"
                      "\t* function : checkout.shop cannot reference a secret : stripe in namespace : vault\n"
                      "\t* function : checkout.shop cannot reference a secret : api-key in namespace : default\n"
                      "\t* function : checkout.shop cannot reference a configmap : prices in namespace : config\n"
                      "\t* function : checkout.shop cannot reference a package : shared-pkg in namespace : default\n\n"),
       .exit_code = 1,
       .state = kUntouched},
      {.name = "ErrorsGroupedByFunctionInListOrder",
       .objects = With({FunctionObj("beta", "b", {}, {{"alpha", "cm"}}, "beta", "pkg"), LocalFunction("alpha", "clean"),
                        FunctionObj("alpha", "a", {{"beta", "s"}}, {}, "gamma", "pkg")}),
       .requests = VerifiedPrefix(),
       .err = Refused("3 errors occurred:\n"
                      "\t* function : a.alpha cannot reference a secret : s in namespace : beta\n"
                      "\t* function : a.alpha cannot reference a package : pkg in namespace : gamma\n"
                      "\t* function : b.beta cannot reference a configmap : cm in namespace : alpha\n\n"),
       .exit_code = 1,
       .state = kUntouched},
      {.name = "EmptyReferenceNamespace",
       .objects = With({FunctionObj("shop", "checkout", {{"", "stripe"}}, {}, "shop", "pkg")}),
       .requests = VerifiedPrefix(),
       .err = Refused(
           "1 error occurred:\n\t* function : checkout.shop cannot reference a secret : stripe in namespace : \n\n"),
       .exit_code = 1,
       .state = kUntouched},
      {.name = "EmptyPackageReference",
       .objects = With({FunctionObj("shop", "checkout", {}, {}, "", "")}),
       .requests = VerifiedPrefix(),
       .err =
           Refused("1 error occurred:\n\t* function : checkout.shop cannot reference a package :  in namespace : \n\n"),
       .exit_code = 1,
       .state = kUntouched},
      {.name = "LetterCaseDiffersConfigMap",
       .objects = With({FunctionObj("shop", "checkout", {}, {{"Shop", "prices"}}, "shop", "pkg")}),
       .requests = VerifiedPrefix(),
       .err = Refused(
           "1 error occurred:\n\t* function : checkout.shop cannot reference a configmap : prices in namespace : Shop\n\n"),
       .exit_code = 1,
       .state = kUntouched},
      {.name = "LetterCaseDiffersSecret",
       .objects = With({FunctionObj("shop", "checkout", {{"SHOP", "stripe"}}, {}, "shop", "pkg")}),
       .requests = VerifiedPrefix(),
       .err = Refused(
           "1 error occurred:\n\t* function : checkout.shop cannot reference a secret : stripe in namespace : SHOP\n\n"),
       .exit_code = 1,
       .state = kUntouched},
      {.name = "LetterCaseDiffersPackage",
       .objects = With({FunctionObj("shop", "checkout", {}, {}, "sHop", "pkg")}),
       .requests = VerifiedPrefix(),
       .err = Refused(
           "1 error occurred:\n\t* function : checkout.shop cannot reference a package : pkg in namespace : sHop\n\n"),
       .exit_code = 1,
       .state = kUntouched},
      {.name = "TwoErrorsHeader",
       .objects = With({FunctionObj("shop", "checkout", {}, {}, "other", "p"),
                        FunctionObj("shop", "refund", {}, {}, "x", "q")}),
       .requests = VerifiedPrefix(),
       .err = Refused("2 errors occurred:\n"
                      "\t* function : checkout.shop cannot reference a package : p in namespace : other\n"
                      "\t* function : refund.shop cannot reference a package : q in namespace : x\n\n"),
       .exit_code = 1,
       .state = kUntouched},
  };
}

class VerifyRow : public ::testing::TestWithParam<Row> {};

// All checking is left to ExpectRow, so a new case needs only a new row in Rows(), with the full
// request sequence and the full error text spelled out.
TEST_P(VerifyRow, RequestsOutputStatusAndClusterState) { ExpectRow(GetParam()); }

// The row's name becomes the end of the test's name, as in
// Table/VerifyRow.RequestsOutputStatusAndClusterState/NoFunction, so names must be unique and hold
// only letters, digits and underscores. GoogleTest calls Rows() from InitGoogleTest, once main has
// started, so namespace-scope constants such as kRestOfRun are already built by then.
INSTANTIATE_TEST_SUITE_P(Table, VerifyRow, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantrell::e2e
