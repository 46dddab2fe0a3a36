// Short quotations of offending input for error texts.
#pragma once

#include <string>
#include <string_view>

namespace vantrell::support {

// `text` in double quotes, cut to its first 64 bytes followed by "..." when longer, so that
// errors stay short.
inline std::string Excerpt(std::string_view text) {
  constexpr size_t kMax = 64;
  std::string out = "\"";
  out += text.substr(0, kMax);
  if (text.size() > kMax) out += "...";
  out += '"';
  return out;
}

}  // namespace vantrell::support
