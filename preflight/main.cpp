// vantrell-preflight: see preflight/preflight.h.
#include <string>
#include <vector>

#include "preflight/preflight.h"
#include "support/guard.h"

// Exits with what GuardedMain returns for the preflight run.
int main(int argc, char** argv) {
  // With argc 0, skipping argv[0] would reverse the range.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vantrell::support::GuardedMain([&] { return vantrell::preflight::Main(args); });
}
