// The pre-upgrade task after its command line has been parsed.
#pragma once

#include <string>

namespace vantrell::task {

// Runs the task's steps in order for the given function and builder namespaces and returns
// the process exit status (steps that fail end the process themselves).
int Run(const std::string& fnPodNs, const std::string& envBuilderNs);

}  // namespace vantrell::task
