// The task's command line: its usage text and the reading of the parsed options.
#pragma once

#include <string>
#include <string_view>

#include "support/usage.h"

namespace vantrell::task {

// The usage text the command line is parsed against; it is also the help text.
inline constexpr std::string_view kUsage =
    "Package to perform operations needed prior to korvane installation\n"
    "Usage:\n"
    "  vantrell --fn-pod-namespace=<podNamespace> --envbuilder-namespace=<envBuilderNamespace>\n"
    "Options:\n"
    "  --fn-pod-namespace=<podNamespace>                        Namespace where function pods get deployed.\n"
    "  --envbuilder-namespace=<envBuilderNamespace>             Namespace where builder env pods are deployed.";

inline constexpr std::string_view kFnPodNsOption = "--fn-pod-namespace";
inline constexpr std::string_view kEnvBuilderNsOption = "--envbuilder-namespace";

// Used when the parse yields no value for the option (never with the usage text above).
inline constexpr std::string_view kDefaultFnPodNs = "korvane-function";
inline constexpr std::string_view kDefaultEnvBuilderNs = "korvane-builder";

// The text of an option's entry in the parsed map, or `defaultValue` when the entry is
// absent (null) or holds no text.
std::string getStringArgWithDefault(const support::ArgValue* entry, std::string_view defaultValue);

// The entry for `name` in `args`, or null when there is none.
const support::ArgValue* FindArg(const support::ArgMap& args, std::string_view name);

}  // namespace vantrell::task
