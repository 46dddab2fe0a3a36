// A command-line parser driven by a usage text of the familiar form:
//
//   Summary line
//   Usage:
//     prog --name=<value> [--flag] <positional> command
//   Options:
//     -n, --name=<value>   Description [default: x].
//     --flag               Description.
//
// The line holding "usage:" (any letter case) and the indented lines after it are the
// grammar; each occurrence of the program name starts another alternative. Lines starting
// with '-' in the "options:" sections declare options; an option takes a value when its
// declaration has a word after the names (after '=' or a space). Supported pattern syntax:
// long and short options, <positional> or UPPER arguments, commands, and [ ] around optional
// elements; "(", ")", "|", "..." and "[options]" are reported as faults of the usage text.
//
// Scanning: "--" ends option scanning (it and every later argument are positional);
// "--name[=value]" is a long option, matched by its full name or by a prefix of exactly one
// known name (declared names plus undeclared ones met earlier); "-abc" is the group -a -b -c;
// an option that takes a value without "=value" takes the next argument whatever it is, unless
// there is none or it is "--". Undeclared options are accepted as flags (or, with "=", as
// options with a value) and then fail the pattern match.
//
// The parser never prints and never exits: it returns what the caller must write where, so
// that it can be tested in-process.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.h"

namespace vantrell::support {

// The value of one entry of a successful parse: a flag's or command's presence, or the text
// of an option's value or a positional argument.
using ArgValue = std::variant<bool, std::string>;

// Entries keyed by the option's long name ("--name"; the short one when it has no long name),
// the positional's name ("<value>") or the command's word. Flags and commands are always
// present (false when not given); options with a value and positionals only when given or
// when the option has a default.
using ArgMap = std::map<std::string, ArgValue>;

struct UsageSettings {
  // -h or --help given as a flag (without a value) asks for the usage text.
  bool help = true;
  // When set, --version given as a flag asks for this text.
  std::optional<std::string> version;
  // When true the first positional argument ends option scanning.
  bool options_first = false;
};

enum class ParseStatus {
  kArgs,        // the arguments match the usage; `args` holds them
  kHelp,        // `output` is the usage text and a line feed, for standard output, status 0
  kVersion,     // `output` is the version text and a line feed, for standard output, status 0
  kUsageError,  // `output` is [scan message LF] usage section LF, for standard error, status 1
};

struct ParseResult {
  ParseStatus status = ParseStatus::kArgs;
  ArgMap args;
  std::string output;

  // Where `output` goes (true: standard output, false: standard error) and the exit status the
  // process ends with; meaningful for every status except kArgs.
  bool ToStdout() const { return status == ParseStatus::kHelp || status == ParseStatus::kVersion; }
  int ExitStatus() const { return status == ParseStatus::kUsageError ? 1 : 0; }
};

// Parses `argv` (the arguments after the program name) against `usage`. Returns an error only
// for a fault in the usage text itself; every outcome of the arguments is a ParseResult.
Expected<ParseResult> ParseCommandLine(std::string_view usage, const std::vector<std::string>& argv,
                                       const UsageSettings& settings);

}  // namespace vantrell::support
