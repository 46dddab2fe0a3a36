// The one way the task's steps stop the process.
#pragma once

#include <string_view>

namespace vantrell::task {

// Writes `msg` unchanged and one line feed to standard error (no logger, no time stamp, no
// level) and ends the process with exit status 1.
[[noreturn]] void fatal(std::string_view msg);

}  // namespace vantrell::task
