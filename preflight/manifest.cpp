// What the manifest readers share; the readers are yaml_reader.cpp and json_reader.cpp.
#include "preflight/manifest.h"

#include <fmt/format.h>

namespace vantrell::preflight {

std::string SizeText(size_t bytes) {
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (size_t{1} << 10) && bytes % (size_t{1} << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

Format DetectFormat(std::string_view name, std::string_view head) {
  if (name.ends_with(".json")) return Format::kJson;
  if (name.ends_with(".yaml") || name.ends_with(".yml")) return Format::kYaml;
  if (head.starts_with(kUtf8Mark)) head.remove_prefix(kUtf8Mark.size());
  const size_t first = head.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && head[first] == '{' ? Format::kJson : Format::kYaml;
}

bool IsUtf16Mark(std::string_view head) { return head.starts_with("\xfe\xff") || head.starts_with("\xff\xfe"); }

bool LooksBinary(std::string_view head) { return head.find('\0') != std::string_view::npos; }

}  // namespace vantrell::preflight
