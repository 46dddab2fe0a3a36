// Build information: three texts fixed when the program is built, and the record that
// renders them as the version text.
#pragma once

#include <string>
#include <string_view>

namespace vantrell::common {

// Full commit id of the source tree (40 lower-case hex digits), empty when it was not built
// from a git checkout.
extern const std::string_view GitCommit;
// UTC build time, "YYYY-MM-DDTHH:MM:SSZ" (SOURCE_DATE_EPOCH when the build set it).
extern const std::string_view BuildDate;
// The release version of the project.
extern const std::string_view Version;

struct BuildMeta {
  std::string GitCommit;
  std::string BuildDate;
  std::string Version;

  // JSON object with the keys "GitCommit", "BuildDate", "Version" in that order, each left out
  // when its text is empty; no white space, no trailing line feed ("{}" when all are empty).
  std::string String() const;
};

// The BuildMeta of the three build-time texts above.
BuildMeta CurrentBuildMeta();

}  // namespace vantrell::common
