// The task's command line, parsed against its usage text. Input: the arguments, separated by
// NUL bytes. Properties: a parse is deterministic, and every outcome is one of the parser's
// (arguments, help, version or a usage error with an exit status of 0, 0 or 1).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/usage.h"
#include "tests/fuzz/fuzz_check.h"
#include "vantrell/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrell;
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(std::move(current));
  const support::UsageSettings settings{.help = true,
                                        .version = std::string("{\"Version\":\"fuzz\"}"),
                                        .options_first = false};
  auto first = support::ParseCommandLine(task::kUsage, args, settings);
  auto second = support::ParseCommandLine(task::kUsage, args, settings);
  FUZZ_CHECK(first.has_value() == second.has_value(), "");
  if (!first) {
    FUZZ_CHECK(first.error().text() == second.error().text(), first.error().text());
    return 0;
  }
  FUZZ_CHECK(first->status == second->status && first->output == second->output, first->output);
  const int status = first->ExitStatus();
  FUZZ_CHECK(status == 0 || status == 1, first->output);
  if (first->status == support::ParseStatus::kArgs) {
    (void)task::getStringArgWithDefault(task::FindArg(first->args, task::kFnPodNsOption), task::kDefaultFnPodNs);
  }
  return 0;
}
