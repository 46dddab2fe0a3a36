// The outermost frame of a program: no exception may end it without a word. Whatever escapes
// the program's body is logged at fatal level ("Error: out of memory", "Error: <what>") and the
// process exits with status 1; an exception that reaches std::terminate elsewhere (a thread, a
// noexcept frame) writes one fixed line and exits with status 1 too, instead of aborting.
#pragma once

#include <functional>

namespace vantrell::support {

// Runs `body` and returns its exit status, under the guard described above.
int GuardedMain(const std::function<int()>& body);

}  // namespace vantrell::support
