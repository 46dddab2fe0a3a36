// Helpers of the end-to-end tests: the real vantrell binary run against an emulated cluster,
// with what it asked (request log), what it wrote (standard error, times checked and taken
// out), how it ended and what the cluster holds afterwards.
#pragma once

#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/emulator/emulator.h"
#include "tests/testutil/temp_dir.h"

namespace vantrell::e2e {

using emulator::Emulator;
using emulator::EmulatorOptions;
using emulator::Fault;
using emulator::Json;

// Request paths of one run with the default namespaces.
inline constexpr const char* kCrdGet =
    "/apis/apiextensions.k8s.io/v1beta1/customresourcedefinitions/functions.korvane.io";
inline constexpr const char* kFunctionsAll = "/apis/korvane.io/v1/functions";
inline constexpr const char* kPackagesDefault = "/apis/korvane.io/v1/namespaces/default/packages";
inline constexpr const char* kFunctionsDefault = "/apis/korvane.io/v1/namespaces/default/functions";
inline constexpr const char* kBuilderCrb =
    "/apis/rbac.authorization.k8s.io/v1beta1/clusterrolebindings/korvane-builder-crd";
inline constexpr const char* kFetcherCrb =
    "/apis/rbac.authorization.k8s.io/v1beta1/clusterrolebindings/korvane-fetcher-crd";
inline constexpr const char* kRoleBindings = "/apis/rbac.authorization.k8s.io/v1beta1/namespaces/default/rolebindings";
inline constexpr const char* kPackageGetterRb =
    "/apis/rbac.authorization.k8s.io/v1beta1/namespaces/default/rolebindings/package-getter-binding";
inline constexpr const char* kSecretGetterRb =
    "/apis/rbac.authorization.k8s.io/v1beta1/namespaces/default/rolebindings/secret-configmap-getter-binding";

// The namespaces every run is given.
inline constexpr const char* kFnNs = "korvane-function";
inline constexpr const char* kBuilderNs = "korvane-builder";

// ---- cluster objects -----------------------------------------------------------------------

using Refs = std::vector<std::pair<std::string, std::string>>;  // (namespace, name)

// A function of `ns` with the given secret and config map references and package reference.
Json FunctionObj(const std::string& ns, const std::string& name, const Refs& secrets, const Refs& configmaps,
                 const std::string& pkgNs, const std::string& pkgName);
// A function whose every reference stays in `ns`.
Json LocalFunction(const std::string& ns, const std::string& name);
Json PackageObj(const std::string& ns, const std::string& name);
// A cluster role binding of `sa` (of `saNs`) to cluster-admin.
Json ClusterAdminBinding(const std::string& name, const std::string& sa, const std::string& saNs);
// The two cluster-admin bindings of the platform's accounts.
std::vector<Json> PlatformClusterAdminBindings();
// The platform's two bindings plus `objects`.
std::vector<Json> With(std::vector<Json> objects);
// The saved state of the two bindings when a run leaves them in place.
inline const std::vector<std::string> kUntouched = {"ClusterRoleBinding korvane-builder-crd",
                                                    "ClusterRoleBinding korvane-fetcher-crd"};
// The platform's two accounts as role-binding subjects (kind, name, namespace).
inline const std::vector<std::string> kFetcherSubject = {"ServiceAccount", "korvane-fetcher", kFnNs};
inline const std::vector<std::string> kBuilderSubject = {"ServiceAccount", "korvane-builder", kBuilderNs};
// A role binding of "default" to the cluster role `role` with the subjects (kind, name, ns).
Json RoleBindingObj(const std::string& name, const std::string& role,
                    const std::vector<std::vector<std::string>>& subjects);

// A Status fault whose 404 names the object (so it reads as "object not found", not as "group
// version not served").
Fault NamedNotFound(const std::string& method, const std::string& path, const std::string& name,
                    const std::string& message, int count = 1);

// ---- expected standard error ------------------------------------------------------------------

// A levelled-logger line at info level, without its time pair (see Normalize).
std::string Info(const std::string& msg);
// A plain-logger line, without its date and time (see Normalize).
std::string Plain(const std::string& msg);

inline const std::string kVerifying = Info("Verifying Function spec references for all functions in the cluster");
inline const std::string kVerified = Info("Function Spec References verified");
inline const std::string kRemoved =
    Info("Removed cluster admin privileges for korvane-builder and korvane-fetcher Service Accounts");
inline const std::string kNoObjects = Info("No korvane objects found, so no role-bindings to create");
inline const std::string kCreated =
    Info("Created role-bindings : package-getter-binding and secret-configmap-getter-binding in default namespace");
inline const std::string kRefusal =
    Info("Installation failed due to the following errors :") +
    Info("Summary : A function cannot reference secrets, configmaps and packages outside it's own namespace");

// Standard error with the time of every levelled-logger line (time="<RFC 3339, whole seconds>"
// followed by one space) and the date and time of every plain-logger line replaced by
// "plain: ". A time of any other form is left in place, so the comparison fails.
std::string Normalize(const std::string& err);

// ---- running -------------------------------------------------------------------------------

struct Outcome {
  int exit_code = -1;
  std::string err;                    // normalized
  std::string out;
  std::vector<std::string> requests;  // "METHOD path[?query] status"
  std::vector<std::string> state;     // ClusterState after the run
};

// Starts an emulator with the nine CRDs (v1beta1 served unless told otherwise) and `objects`.
std::unique_ptr<Emulator> StartCluster(const std::vector<Json>& objects, EmulatorOptions options = {});

// Runs the binary against `emu` with KUBECONFIG (default token) and both namespace options.
Outcome RunAgainst(Emulator& emu);

// The binary started against `emu` with a kubeconfig of its own (the token given, or the
// default one), running while the test goes on: for runs held by the emulator, killed, or run
// beside another.
class Started {
 public:
  Started(Emulator& emu, const std::string& token = "");
  ~Started();  // kills the process if it still runs
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  bool ok() const { return pid_ > 0; }
  // Whether it has ended (never blocks); its status is then exit_code().
  bool Ended();
  // Waits for the end; the exit status, or 128 + the signal that ended it.
  int Wait();
  void Kill();  // SIGKILL, then waits
  int exit_code() const { return exit_code_; }
  std::string Err() const;  // standard error so far, normalized

 private:
  testutil::TempDir dir_{"vantrell-e2e"};  // the kubeconfig, standard output and error
  int pid_ = -1;
  int exit_code_ = -1;
};

// The bindings the cluster holds: "ClusterRoleBinding <name>" for each cluster role binding,
// then "RoleBinding <ns>/<name> -> <roleRef kind>/<roleRef name>: <kind> <name>.<ns>, ..." for
// each role binding (subjects in order), each sorted by namespace and name.
std::vector<std::string> ClusterState(const Emulator& emu);

// One row of a failure table: the cluster, its scripted faults, and everything the run must
// show.
struct Row {
  std::string name;
  std::vector<Json> objects;
  std::vector<Fault> faults;
  std::vector<std::string> requests;
  std::string err;
  int exit_code = 0;
  std::vector<std::string> state;
};

// Rows print as their name in test listings.
void PrintTo(const Row& row, std::ostream* os);

// Runs the row's cluster and checks requests, standard error, exit status and final state.
void ExpectRow(const Row& row);

// Request-log entries.
std::string Req(const std::string& method, const std::string& path, int status);
// The requests common to every run that gets past the verification: the CRD get and one
// answered list of all functions.
std::vector<std::string> VerifiedPrefix();
// Concatenation of request sequences.
std::vector<std::string> Seq(std::initializer_list<std::vector<std::string>> parts);
// `n` copies of `line`.
std::vector<std::string> Times(int n, const std::string& line);

}  // namespace vantrell::e2e
