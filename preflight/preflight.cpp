/*
 * Turns the command line into one check and an exit status. Help and version requests end early;
 * otherwise one Report is filled from the given paths or, with none, from the live cluster. Its
 * problems go to standard error first, which keeps them out of the JSON or XML then written to
 * standard output.
 */
#include "preflight/preflight.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/info.h"
#include "preflight/output.h"
#include "support/log.h"

namespace vantrell::preflight {

namespace {

bool StdoutIsTerminal() {
  if (::isatty(1) == 0) return false;
  // An empty NO_COLOR counts as unset: "NO_COLOR=" keeps colours, while "NO_COLOR=0" turns them
  // off.
  if (const char* no_colour = std::getenv("NO_COLOR"); no_colour != nullptr && *no_colour != '\0') return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

bool WriteStdout(std::string_view text) {
  // fwrite may only fill the stdio buffer, so a full disk can first show at the flush; both must
  // succeed.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace

int Main(const std::vector<std::string>& args) {
  auto options = ParseOptions(args);
  if (!options) {
    support::WriteStderr(fmt::format("vantrell-preflight: {}\nRun \"vantrell-preflight --help\" for usage.\n",
                                     options.error().text()));
    return 1;
  }
  if (options->help) return WriteStdout(kUsage) ? 0 : 1;
  if (options->version) return WriteStdout(common::CurrentBuildMeta().String() + "\n") ? 0 : 1;

  // The report is written whole whatever could not be read or asked: a CI job keeps what was found.
  Report report;
  if (!options->paths.empty()) CheckPaths(*options, ReadLimits{}, report);
  else CheckCluster(*options, report);
  for (const auto& [input, message] : report.unreadable)
    support::WriteStderr(fmt::format("vantrell-preflight: {}\n", message));
  // What could not be checked is said on standard error too, where a CI log shows it.
  for (const ObjectFindings& group : report.objects)
    for (const Finding& f : group.findings)
      if (f.check == CheckKind::kIncomplete) support::WriteStderr(fmt::format("vantrell-preflight: {}\n", f.message));

  std::string text;
  switch (options->output) {
    case OutputFormat::kJson: text = FormatJson(report); break;
    case OutputFormat::kJunit: text = FormatJunit(report, options->strict); break;
    case OutputFormat::kText: text = FormatText(report, TextStyle{StdoutIsTerminal(), options->quiet}); break;
  }
  // A failed write overrides the findings' own status, so a caller never takes a truncated report
  // for a finished check.
  if (!WriteStdout(text)) return 1;
  return report.ExitStatus(options->strict);
}

}  // namespace vantrell::preflight
