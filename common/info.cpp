/*
 * Renders build details as a small JSON object by hand: String appends the non-empty members in a
 * fixed order, and CurrentBuildMeta fills a record from the build-time constants.
 */
#include "common/info.h"

#include "common/buildinfo.h"
#include "support/json/strings.h"

namespace vantrell::common {

constexpr std::string_view GitCommit = VANTRELL_GIT_COMMIT;
constexpr std::string_view BuildDate = VANTRELL_BUILD_DATE;
constexpr std::string_view Version = VANTRELL_VERSION;

std::string BuildMeta::String() const {
  std::string out = "{";
  const auto member = [&out](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    // A size above 1 means a member already follows the brace, so skipped empty ones leave no
    // stray comma.
    if (out.size() > 1) out += ',';
    support::AppendJsonString(out, key);
    out += ':';
    support::AppendJsonString(out, value);
  };
  member("GitCommit", GitCommit);
  member("BuildDate", BuildDate);
  member("Version", Version);
  out += '}';
  return out;
}

BuildMeta CurrentBuildMeta() {
  return BuildMeta{std::string(common::GitCommit), std::string(common::BuildDate), std::string(common::Version)};
}

}  // namespace vantrell::common
