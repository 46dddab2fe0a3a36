/*
 * Turns parsed options into strings: FindArg's pointer, null included, feeds
 * getStringArgWithDefault.
 */
#include "vantrell/cli.h"

namespace vantrell::task {

std::string getStringArgWithDefault(const support::ArgValue* entry, std::string_view defaultValue) {
  if (entry != nullptr) {
    // An empty string counts as text, so the default does not replace it.
    if (const auto* text = std::get_if<std::string>(entry)) return *text;
  }
  return std::string(defaultValue);
}

const support::ArgValue* FindArg(const support::ArgMap& args, std::string_view name) {
  const auto it = args.find(std::string(name));
  return it == args.end() ? nullptr : &it->second;
}

}  // namespace vantrell::task
