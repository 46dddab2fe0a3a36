// What the fuzz targets share: a property that fails ends the run with a report libFuzzer
// keeps (the input is saved as a crash), whatever the build's assertion settings.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vantrell::fuzz {

[[noreturn]] inline void PropertyFailed(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz property failed: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

#define FUZZ_CHECK(cond, detail)                                    \
  do {                                                              \
    if (!(cond)) ::vantrell::fuzz::PropertyFailed(#cond, (detail)); \
  } while (0)

}  // namespace vantrell::fuzz
