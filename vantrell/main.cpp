// The process entry: parse the command line, answer help and version, then run the task.
#include <cstdio>
#include <string>
#include <vector>

#include "common/info.h"
#include "support/guard.h"
#include "support/log.h"
#include "support/usage.h"
#include "vantrell/cli.h"
#include "vantrell/vantrell.h"

namespace {

// Writes the parser's answer to its stream; false when it could not be written whole.
bool WriteAll(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

int Main(int argc, char** argv) {
  using namespace vantrell;

  const std::string version = common::CurrentBuildMeta().String();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const support::UsageSettings settings{.help = true, .version = version, .options_first = false};

  const Expected<support::ParseResult> parsed = support::ParseCommandLine(task::kUsage, args, settings);
  if (!parsed) support::LogFatal("Error: " + parsed.error().text());
  if (parsed->status != support::ParseStatus::kArgs) {
    const bool written = WriteAll(parsed->ToStdout() ? stdout : stderr, parsed->output);
    // A help text that never reached its reader is a failure, not a success.
    return written ? parsed->ExitStatus() : 1;
  }

  const std::string fnPodNs = task::getStringArgWithDefault(task::FindArg(parsed->args, task::kFnPodNsOption),
                                                            task::kDefaultFnPodNs);
  const std::string envBuilderNs = task::getStringArgWithDefault(task::FindArg(parsed->args, task::kEnvBuilderNsOption),
                                                                 task::kDefaultEnvBuilderNs);
  return task::Run(fnPodNs, envBuilderNs);
}

}  // namespace

int main(int argc, char** argv) {
  return vantrell::support::GuardedMain([&] { return Main(argc, argv); });
}
