#include "preflight/options.h"

#include <optional>

#include <fmt/format.h>

namespace vantrell::preflight {

const std::string_view kUsage =
    "Checks the platform's objects before an upgrade, read-only: manifests (YAML or JSON files,\n"
    "directories, - for standard input) or, with no PATH, the live cluster.\n"
    "Usage:\n"
    "  vantrell-preflight [options] [PATH...]\n"
    "Options:\n"
    "  -o, --output=FORMAT              text (default), json or junit\n"
    "  -q, --quiet                      print the summary line only (text output)\n"
    "      --strict                     warnings count as findings (exit status 2)\n"
    "  -n, --namespace=NS               namespace of objects that name none [default: default]\n"
    "      --exclude=PATTERN            pass over files and directories of a tree whose path or\n"
    "                                   name matches the shell pattern (repeatable)\n"
    "      --kubeconfig=PATH            kubeconfig file (default: KUBECONFIG, a list of files,\n"
    "                                   else ~/.kube/config, else the in-cluster settings)\n"
    "      --context=NAME               kubeconfig context (default: its current context)\n"
    "      --request-timeout=DURATION   how long a request may wait for the server without a\n"
    "                                   byte (10s, 2m, 1h; a number is seconds) [default: 60s]\n"
    "      --fn-pod-namespace=NS        namespace of function pods [default: korvane-function]\n"
    "      --envbuilder-namespace=NS    namespace of builder pods [default: korvane-builder]\n"
    "  -j, --jobs=N                     threads that check objects, 1 to 64 (1: on the reading thread)\n"
    "                                   [default: the CPUs available, at most 8]\n"
    "  -h, --help                       print this text\n"
    "      --version                    print the build information\n"
    "Exit status: 0 no findings, 2 findings, 1 the check could not be made (whole or in part:\n"
    "an input that cannot be read, no object at all, a cluster without the platform, a request\n"
    "that failed).\n";

namespace {

struct ValueOption {
  std::string_view long_name;
  std::string Options::* member;
};

const ValueOption kValueOptions[] = {
    {"namespace", &Options::ns},
    {"kubeconfig", &Options::kubeconfig},
    {"context", &Options::context},
    {"fn-pod-namespace", &Options::fn_pod_ns},
    {"envbuilder-namespace", &Options::envbuilder_ns},
};

Expected<void> SetOutput(Options& o, std::string_view value) {
  if (value == "json") o.output = OutputFormat::kJson;
  else if (value == "text") o.output = OutputFormat::kText;
  else if (value == "junit") o.output = OutputFormat::kJunit;
  else return Fail(fmt::format("unknown output format \"{}\" (text, json or junit)", value));
  return {};
}

constexpr unsigned kMaxJobs = 64;

Expected<void> SetJobs(Options& o, std::string_view value) {
  unsigned n = 0;
  bool digits = !value.empty() && value.size() <= 3;
  for (char c : value) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || n < 1 || n > kMaxJobs)
    return Fail(fmt::format("option --jobs takes a number from 1 to {}, not \"{}\"", kMaxJobs, value));
  o.jobs = n;
  return {};
}

// A whole number of seconds, minutes or hours ("30", "30s", "2m", "1h"), at least a second and
// at most a day.
Expected<void> SetRequestTimeout(Options& o, std::string_view value) {
  auto bad = [&] {
    return Fail(fmt::format("option --request-timeout takes a duration from 1s to 24h (30s, 2m, 1h), not \"{}\"",
                            value));
  };
  size_t digits = 0;
  unsigned long long n = 0;
  while (digits < value.size() && digits < 6 && value[digits] >= '0' && value[digits] <= '9')
    n = n * 10 + static_cast<unsigned>(value[digits++] - '0');
  const std::string_view unit = value.substr(digits);
  if (digits == 0) return bad();
  if (unit == "m") n *= 60;
  else if (unit == "h") n *= 3600;
  else if (!unit.empty() && unit != "s") return bad();
  if (n < 1 || n > 24 * 3600) return bad();
  o.request_timeout = std::chrono::seconds(n);
  return {};
}

}  // namespace

Expected<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a == "-" || a.empty() || a[0] != '-') {
      o.paths.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    // Takes the value of option `name`: inline (after '=' or glued to a short option) or the
    // next argument.
    auto value_of = [&](std::string_view name, std::optional<std::string> inline_value) -> Expected<std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return Fail(fmt::format("option {} needs a value", name));
      return args[++i];
    };
    if (a.starts_with("--")) {
      const size_t eq = a.find('=');
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::optional<std::string> inline_value;
      if (eq != std::string::npos) inline_value = a.substr(eq + 1);
      auto flag = [&](bool Options::* member) -> Expected<void> {
        if (inline_value) return Fail(fmt::format("option --{} takes no value", name));
        o.*member = true;
        return {};
      };
      // An option whose value `set` checks and stores.
      auto valued = [&](Expected<void> (*set)(Options&, std::string_view)) -> Expected<void> {
        auto v = value_of("--" + name, inline_value);
        if (!v) return Fail(v.error());
        return set(o, *v);
      };
      Expected<void> done;
      if (name == "help") done = flag(&Options::help);
      else if (name == "version") done = flag(&Options::version);
      else if (name == "quiet") done = flag(&Options::quiet);
      else if (name == "strict") done = flag(&Options::strict);
      else if (name == "output") done = valued(&SetOutput);
      else if (name == "jobs") done = valued(&SetJobs);
      else if (name == "request-timeout") done = valued(&SetRequestTimeout);
      else if (name == "exclude") {
        auto v = value_of("--exclude", inline_value);
        if (!v) return Fail(v.error());
        if (v->empty()) return Fail("option --exclude needs a pattern");
        o.exclude.push_back(*v);
      } else {
        const ValueOption* opt = nullptr;
        for (const ValueOption& candidate : kValueOptions)
          if (candidate.long_name == name) opt = &candidate;
        if (opt == nullptr) return Fail(fmt::format("unknown option --{}", name));
        auto v = value_of("--" + name, inline_value);
        if (!v) return Fail(v.error());
        o.*(opt->member) = *v;
      }
      if (!done) return Fail(done.error());
      continue;
    }
    // Short options, possibly grouped ("-qo json"); one that takes a value ends the group.
    for (size_t k = 1; k < a.size(); ++k) {
      const char c = a[k];
      std::optional<std::string> rest;
      if (k + 1 < a.size()) rest = a.substr(k + 1);
      if (c == 'h') o.help = true;
      else if (c == 'q') o.quiet = true;
      else if (c == 'o' || c == 'n' || c == 'j') {
        auto v = value_of(fmt::format("-{}", c), rest);
        if (!v) return Fail(v.error());
        if (c == 'o') {
          if (auto set = SetOutput(o, *v); !set) return Fail(set.error());
        } else if (c == 'j') {
          if (auto set = SetJobs(o, *v); !set) return Fail(set.error());
        } else {
          o.ns = *v;
        }
        break;
      } else {
        return Fail(fmt::format("unknown option -{}", c));
      }
    }
  }
  if (o.ns.empty()) return Fail("option --namespace needs a namespace");
  // The JSON and JUnit reports are whole or not at all: -q would have to leave out findings.
  if (o.quiet && o.output != OutputFormat::kText) return Fail("option -q applies to the text output only");
  return o;
}

}  // namespace vantrell::preflight
