/*
 * Runs the program's body inside a catch-all and, for exceptions that never reach it, installs a
 * terminate handler that needs neither heap nor logger.
 */
#include "support/guard.h"

#include <exception>
#include <new>
#include <string>

#include <unistd.h>

#include "support/log.h"

namespace vantrell::support {

namespace {

// Called with no memory to spare: no allocation, one write, no unwinding.
[[noreturn]] void OnTerminate() {
  static constexpr char kLine[] = "Error: the program ended on an unexpected failure\n";
  // The size leaves out the terminating NUL; a failed write is ignored, since the process exits
  // next anyway.
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  ::_exit(1);
}

}  // namespace

int GuardedMain(const std::function<int()>& body) {
  // Set before the body runs, so threads it starts are covered too.
  std::set_terminate(OnTerminate);
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it.
    LogFatal("Error: out of memory");
  } catch (const std::exception& e) {
    LogFatal(std::string("Error: ") + e.what());
  } catch (...) {
    LogFatal("Error: the program ended on an unexpected failure");
  }
}

}  // namespace vantrell::support
