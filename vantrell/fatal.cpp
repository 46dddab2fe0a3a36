/*
 * Stops the process, writing out pending standard output before the error message so their order
 * holds.
 */
#include "vantrell/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/log.h"

namespace vantrell::task {

void fatal(std::string_view msg) {
  std::fflush(stdout);
  std::string line(msg);
  line += '\n';
  support::WriteStderr(line);
  std::exit(1);
}

}  // namespace vantrell::task
