// vantrell-preflight: the read-only check of manifests or of the live cluster against the
// platform's rules, before an upgrade. The program is this library plus a one-file main.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "preflight/check.h"
#include "preflight/manifest.h"
#include "support/error.h"

namespace vantrell::preflight {

// The help text.
extern const std::string_view kUsage;

struct Options {
  std::vector<std::string> paths;  // empty: check the live cluster
  bool json = false;               // -o json
  bool quiet = false;              // -q
  bool strict = false;             // --strict: warnings count as findings
  std::string ns = "default";      // -n/--namespace: where objects without a namespace go
  std::string kubeconfig;          // --kubeconfig (empty: KUBECONFIG, else in-cluster)
  std::string context;             // --context (empty: the kubeconfig's current context)
  std::string fn_pod_ns = "korvane-function";         // --fn-pod-namespace
  std::string envbuilder_ns = "korvane-builder";      // --envbuilder-namespace
  unsigned jobs = 0;               // -j/--jobs: threads that check (0: DefaultJobs())
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Long options take "--name=value" or
// "--name value"; "-o json", "-ojson", "-n ns"; "--" ends the options; "-" is a path
// (standard input). An unknown option, a missing value or a bad output format is an error
// whose text names it.
Expected<Options> ParseOptions(const std::vector<std::string>& args);

// Reads and checks every path of `options` (files, directories recursively, "-" for standard
// input) into `report`.
void CheckPaths(const Options& options, const ReadLimits& limits, Report& report);

// Checks the cluster (read-only) into `report`; an error when it could not be reached or
// listed, the report then being incomplete.
Expected<void> CheckCluster(const Options& options, Report& report);

// The whole program: returns its exit status (0 clean, 2 findings, 1 could not check).
int Main(const std::vector<std::string>& args);

}  // namespace vantrell::preflight
