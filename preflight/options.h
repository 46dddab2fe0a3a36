// The command line of vantrell-preflight: the options and their parsing.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace vantrell::preflight {

// The help text.
extern const std::string_view kUsage;

enum class OutputFormat { kText, kJson, kJunit };

struct Options {
  std::vector<std::string> paths;  // empty: check the live cluster
  OutputFormat output = OutputFormat::kText;  // -o text|json|junit
  bool quiet = false;              // -q (text only)
  bool strict = false;             // --strict: warnings count as findings
  std::string ns = "default";      // -n/--namespace: where objects without a namespace go
  std::vector<std::string> exclude;  // --exclude: patterns of paths passed over in trees
  std::string kubeconfig;          // --kubeconfig (empty: KUBECONFIG, ~/.kube/config, in-cluster)
  std::string context;             // --context (empty: the kubeconfig's current context)
  std::string fn_pod_ns = "korvane-function";         // --fn-pod-namespace
  std::string envbuilder_ns = "korvane-builder";      // --envbuilder-namespace
  std::chrono::seconds request_timeout{60};  // --request-timeout: how long a request may stay silent
  unsigned jobs = 0;               // -j/--jobs: threads that check (0: DefaultJobs())
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Long options take "--name=value" or
// "--name value"; "-o json", "-ojson", "-n ns"; "--" ends the options; "-" is a path
// (standard input). An unknown option, a missing value or a bad output format is an error
// whose text names it.
Expected<Options> ParseOptions(const std::vector<std::string>& args);

}  // namespace vantrell::preflight
