/*
 * Turns a usage text into a grammar and matches command-line arguments against it. Option
 * declarations are read first, then the usage section is cut into alternatives whose elements
 * refer to options by index. The arguments are scanned once, independently of the alternatives,
 * into options met and positionals; help and version requests are answered from that scan, and
 * otherwise the alternatives are tried in order. The index is what ties the steps together: option
 * lists are only ever appended to, so a position found while parsing the usage text still names
 * the same option in the scan and in the match.
 */
#include "support/usage.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "support/text.h"

namespace vantrell::support {
namespace {

struct Option {
  std::string short_name;  // "-x", or empty
  std::string long_name;   // "--name", or empty
  bool takes_value = false;
  // Filled only for an option that takes a value and whose description holds a "[default: ...]"
  // note.
  std::optional<std::string> default_value;

  // The key under which the option appears in the result, and the name that help and version
  // requests are compared with.
  const std::string& Name() const { return long_name.empty() ? short_name : long_name; }
};

// One item of an alternative. Brackets leave no element of their own; they only set `optional` on
// what stands inside them.
struct Element {
  enum Kind { kOption, kPositional, kCommand };
  Kind kind;
  std::string name;  // positional or command word
  size_t option = 0;  // index into the option list, for kOption
  bool optional = false;
};

using Pattern = std::vector<Element>;

// `options` holds the declared options followed by those that first appear in a pattern. All
// alternatives share this list, so an option belonging to one alternative is also known while
// matching another.
struct Grammar {
  std::string section;  // the "usage:" section as printed on a usage error
  std::vector<Option> options;
  std::vector<Pattern> alternatives;
};

// One occurrence of an option on the command line. Repeats are kept as separate entries, which
// lets the match count them.
struct Met {
  size_t option;
  ArgValue value;
};

// The front of `options` is a copy of the grammar's list in the same order, so an Element's index
// can be used here directly.
struct Scan {
  std::vector<Option> options;  // declared ones, then undeclared ones in the order met
  std::vector<Met> met;
  std::vector<std::string> positionals;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The views point into `text`, which must outlive them. A final line feed yields a last empty
// line: "a\n" gives "a" and "".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !IsBlank(s[j])) ++j;
    if (j > i) words.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

// A section is the line holding `title` (any letter case) and the indented lines after it.
std::vector<std::vector<std::string_view>> Sections(const std::vector<std::string_view>& lines,
                                                    std::string_view title) {
  std::vector<std::vector<std::string_view>> sections;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Only the line is lowered, so `title` must be passed in lower case. The title may stand
    // anywhere in the line, as in "Common options:".
    if (AsciiLower(lines[i]).find(title) == std::string::npos) continue;
    std::vector<std::string_view> section{lines[i]};
    // Indented lines are consumed here and never tested as titles themselves. An empty line or one
    // without indentation ends the section.
    while (i + 1 < lines.size() && !lines[i + 1].empty() && (lines[i + 1][0] == ' ' || lines[i + 1][0] == '\t')) {
      section.push_back(lines[++i]);
    }
    sections.push_back(std::move(section));
  }
  return sections;
}

std::optional<size_t> FindLong(const std::vector<Option>& options, std::string_view name) {
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i].long_name == name) return i;
  }
  return std::nullopt;
}

std::optional<size_t> FindShort(const std::vector<Option>& options, std::string_view name) {
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i].short_name == name) return i;
  }
  return std::nullopt;
}

// One declaration line of an options section: "-s, --long=<arg>  Description [default: x]".
Expected<Option> ParseDeclaration(std::string_view line) {
  line = Trim(line);
  // Two blanks in a row end the names. Without such a gap the whole line counts as names, and a
  // description after a single blank would make the option take a value.
  const size_t gap = line.find("  ");
  std::string names(line.substr(0, gap));
  const std::string_view description = gap == std::string_view::npos ? "" : line.substr(gap);
  // Blanks in place of ',' and '=' let "-n, --name=<value>" split into "-n", "--name" and
  // "<value>".
  std::replace(names.begin(), names.end(), ',', ' ');
  std::replace(names.begin(), names.end(), '=', ' ');
  Option option;
  for (const std::string& word : Words(names)) {
    if (word.starts_with("--") && word.size() > 2) {
      option.long_name = word;
    } else if (word.starts_with("-") && word.size() == 2) {
      option.short_name = word;
    } else if (word.starts_with("-")) {
      return Fail(fmt::format("bad option name in usage text: {}", word));
    } else {
      // A word without a dash is the argument's name. Its text is dropped, since only its presence
      // matters.
      option.takes_value = true;
    }
  }
  if (option.takes_value) {
    // Lowering keeps the length, so positions found in `lower` also hold in `description`, from
    // which the default is cut with its letter case intact.
    const std::string lower = AsciiLower(description);
    const size_t at = lower.find("[default:");
    if (at != std::string::npos) {
      const size_t end = lower.find(']', at);
      if (end != std::string::npos) {
        // 9 is the length of "[default:". In "[default: x]" `at` is 0 and `end` is 11, so two
        // characters, " x", are taken and trimmed to "x".
        option.default_value = std::string(Trim(description.substr(at + 9, end - at - 9)));
      }
    }
  }
  return option;
}

// Splits the pattern text into tokens, the brackets and the unsupported operators separately.
std::vector<std::string> PatternTokens(std::string_view text) {
  std::string spaced;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == ']' || c == '(' || c == ')' || c == '|') {
      spaced += ' ';
      spaced += c;
      spaced += ' ';
    } else if (text.substr(i, 3) == "...") {
      spaced += " ... ";
      // Together with the loop's own step this passes all three dots.
      i += 2;
    } else {
      spaced += c;
    }
  }
  return Words(spaced);
}

// Builds one alternative from its tokens and appends options that no declaration mentioned to
// `options`. Later alternatives then find those options already known and must use them in the
// same way, with or without an argument.
Expected<Pattern> ParsePattern(const std::vector<std::string>& tokens, std::vector<Option>& options) {
  Pattern pattern;
  int depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    // Nested brackets just raise the depth, so "[a [b]]" makes `a` and `b` independently optional.
    const bool optional = depth > 0;
    if (t == "[") {
      ++depth;
    } else if (t == "]") {
      if (--depth < 0) return Fail("unmatched ']' in usage text");
    } else if (t == "(" || t == ")" || t == "|" || t == "...") {
      return Fail(fmt::format("unsupported '{}' in usage text", t));
    } else if (t == "options" && optional) {
      return Fail("unsupported '[options]' in usage text");
    } else if (t.starts_with("--") && t.size() > 2) {
      const size_t eq = t.find('=');
      // Without '=' `eq` is npos and the whole token is the name.
      const std::string name = t.substr(0, eq);
      std::optional<size_t> index = FindLong(options, name);
      if (!index) {
        // For an undeclared long option the '=' is the only sign of a value, so "--name <arg>"
        // would make a flag followed by a positional.
        options.push_back(Option{.long_name = name, .takes_value = eq != std::string::npos});
        index = options.size() - 1;
      } else if (options[*index].takes_value && eq == std::string::npos) {
        if (i + 1 >= tokens.size() || tokens[i + 1] == "--") {
          return Fail(fmt::format("{} requires argument in usage text", name));
        }
        ++i;  // "--name <arg>": the word after is the argument's name
      } else if (!options[*index].takes_value && eq != std::string::npos) {
        return Fail(fmt::format("{} must not have an argument in usage text", name));
      }
      pattern.push_back(Element{.kind = Element::kOption, .option = *index, .optional = optional});
    } else if (t.starts_with("-") && t.size() > 1 && t != "--") {
      // Each letter of a group becomes its own element: "-ab" is read as "-a" and "-b", until a
      // letter takes a value.
      for (size_t k = 1; k < t.size(); ++k) {
        const std::string name = {'-', t[k]};
        std::optional<size_t> index = FindShort(options, name);
        if (!index) {
          options.push_back(Option{.short_name = name});
          index = options.size() - 1;
        } else if (options[*index].takes_value) {
          // If the letter is last, the next token is the argument's name and is skipped; otherwise
          // the rest of this token is that name, as in "-n<value>".
          if (k + 1 == t.size()) {
            if (i + 1 >= tokens.size() || tokens[i + 1] == "--") {
              return Fail(fmt::format("{} requires argument in usage text", name));
            }
            ++i;
          }
          // Ends the loop over the letters, because the remainder has been used up as the
          // argument's name.
          k = t.size();
        }
        pattern.push_back(Element{.kind = Element::kOption, .option = *index, .optional = optional});
      }
    } else if ((t.starts_with("<") && t.ends_with(">")) ||
               (std::any_of(t.begin(), t.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }) &&
                std::none_of(t.begin(), t.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); }))) {
      pattern.push_back(Element{.kind = Element::kPositional, .name = t, .optional = optional});
    } else {
      // Anything left is a literal word. This includes "--", which has no capital letter and can
      // match because the scan keeps "--" among the positionals.
      pattern.push_back(Element{.kind = Element::kCommand, .name = t, .optional = optional});
    }
  }
  if (depth != 0) return Fail("unmatched '[' in usage text");
  return pattern;
}

// Declarations have to be read before the patterns, since a pattern needs to know whether "-n" or
// "--name" takes a value in order to decide if the next token belongs to it.
Expected<Grammar> ParseUsage(std::string_view usage) {
  const std::vector<std::string_view> lines = SplitLines(usage);
  const auto usage_sections = Sections(lines, "usage:");
  if (usage_sections.empty()) return Fail("\"usage:\" (case-insensitive) not found in usage text");
  if (usage_sections.size() > 1) return Fail("more than one \"usage:\" (case-insensitive) in usage text");

  Grammar grammar;
  for (const auto& section : Sections(lines, "options:")) {
    for (size_t i = 0; i < section.size(); ++i) {
      std::string_view line = section[i];
      // 8 is the length of "options:". Cutting the title off allows a declaration on the title
      // line itself.
      if (i == 0) line = line.substr(AsciiLower(line).find("options:") + 8);
      // Lines without a leading dash, such as the continuation of a description, declare nothing.
      if (!Trim(line).starts_with("-")) continue;
      Expected<Option> option = ParseDeclaration(line);
      if (!option) return Fail(std::move(option.error()));
      // Names must be unique, because lookups return the first match and a second declaration
      // would never be reached.
      if ((!option->long_name.empty() && FindLong(grammar.options, option->long_name)) ||
          (!option->short_name.empty() && FindShort(grammar.options, option->short_name))) {
        return Fail(fmt::format("option {} declared twice in usage text", option->Name()));
      }
      grammar.options.push_back(std::move(*option));
    }
  }

  const auto& section = usage_sections.front();
  std::string text;
  for (size_t i = 0; i < section.size(); ++i) {
    if (i > 0) grammar.section += '\n';
    // The section keeps its title and line breaks for printing, while `text` receives only the
    // pattern part.
    grammar.section += section[i];
    std::string_view line = section[i];
    if (i == 0) line = line.substr(AsciiLower(line).find("usage:") + 6);
    text += line;
    text += '\n';
  }
  grammar.section = std::string(Trim(grammar.section));

  const std::vector<std::string> tokens = PatternTokens(text);
  if (tokens.empty()) return Fail("no program name after \"usage:\" in usage text");
  const std::string& program = tokens.front();
  std::vector<std::string> alternative;
  // Runs one step past the last token so that the final alternative is stored too. "prog a prog b"
  // yields [a] and [b], and a lone "prog" yields one empty alternative, which matches when no
  // arguments are given.
  for (size_t i = 1; i <= tokens.size(); ++i) {
    if (i == tokens.size() || tokens[i] == program) {
      Expected<Pattern> pattern = ParsePattern(alternative, grammar.options);
      if (!pattern) return Fail(std::move(pattern.error()));
      grammar.alternatives.push_back(std::move(*pattern));
      alternative.clear();
    } else {
      alternative.push_back(tokens[i]);
    }
  }
  return grammar;
}

// Scans the arguments; a returned error is a scan error whose text is shown to the user.
Expected<Scan> ScanArgs(const std::vector<std::string>& argv, std::vector<Option> options, bool options_first) {
  Scan scan;
  scan.options = std::move(options);
  std::vector<Option>& known = scan.options;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // A lone "-" is an ordinary argument, so it too ends the scan when `options_first` is set. The
    // argument at `i` is kept, and everything after it is taken unexamined.
    if (arg == "--" || (options_first && !(arg.size() > 1 && arg[0] == '-'))) {
      scan.positionals.insert(scan.positionals.end(), argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
      break;
    }
    if (arg.starts_with("--")) {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      std::optional<std::string> value;
      if (eq != std::string::npos) value = arg.substr(eq + 1);
      std::vector<size_t> fits;
      for (size_t k = 0; k < known.size(); ++k) {
        if (known[k].long_name == name) fits.push_back(k);
      }
      // Prefixes are tried only when no full name fits, so "--out" selects an option of that name
      // even if "--output" exists as well.
      if (fits.empty()) {
        for (size_t k = 0; k < known.size(); ++k) {
          if (!known[k].long_name.empty() && known[k].long_name.starts_with(name)) fits.push_back(k);
        }
      }
      if (fits.size() > 1) {
        std::string names;
        for (size_t k : fits) {
          if (!names.empty()) names += ", ";
          names += known[k].long_name;
        }
        return Fail(fmt::format("{} is not a unique prefix: {}?", name, names));
      }
      if (fits.empty()) {
        // The undeclared option joins the known ones, so a repeat of it is counted under the same
        // index. No pattern can refer to that index, which is why the match later fails.
        known.push_back(Option{.long_name = name, .takes_value = value.has_value()});
        scan.met.push_back(Met{known.size() - 1, value ? ArgValue(*value) : ArgValue(true)});
        continue;
      }
      const Option& option = known[fits.front()];
      if (!option.takes_value) {
        if (value) return Fail(fmt::format("{} must not have an argument", option.long_name));
        scan.met.push_back(Met{fits.front(), true});
        continue;
      }
      if (!value) {
        // Only the end of the arguments or "--" counts as a missing value. In "--name --flag" the
        // value is "--flag".
        if (i + 1 >= argv.size() || argv[i + 1] == "--") {
          return Fail(fmt::format("{} requires argument", option.long_name));
        }
        value = argv[++i];
      }
      scan.met.push_back(Met{fits.front(), *value});
    } else if (arg.size() > 1 && arg[0] == '-') {
      for (size_t c = 1; c < arg.size(); ++c) {
        const std::string name = {'-', arg[c]};
        size_t count = 0;
        size_t index = 0;
        for (size_t k = 0; k < known.size(); ++k) {
          if (known[k].short_name == name) {
            ++count;
            index = k;
          }
        }
        if (count > 1) return Fail(fmt::format("{} is specified ambiguously {} times", name, count));
        if (count == 0) {
          known.push_back(Option{.short_name = name});
          scan.met.push_back(Met{known.size() - 1, true});
          // An undeclared letter is a flag, and the scan goes on with the next letter of the
          // group.
          continue;
        }
        if (!known[index].takes_value) {
          scan.met.push_back(Met{index, true});
          continue;
        }
        std::string value;
        if (c + 1 < arg.size()) {
          // The rest of the argument is the value as it stands: "-nfoo" gives "foo", and "-n=foo"
          // gives "=foo".
          value = arg.substr(c + 1);
        } else {
          if (i + 1 >= argv.size() || argv[i + 1] == "--") {
            return Fail(fmt::format("{} requires argument", name));
          }
          value = argv[++i];
        }
        scan.met.push_back(Met{index, std::move(value)});
        // The value has used up the rest of the group, so no more letters are read from it.
        break;
      }
    } else {
      scan.positionals.push_back(arg);
    }
  }
  return scan;
}

// Works on what was scanned, so "--help" is recognised even when the usage text does not declare
// it. An option that carries text, as in "--help=x", does not count.
bool IsFlagNamed(const Scan& scan, std::string_view a, std::string_view b) {
  for (const Met& m : scan.met) {
    const std::string& name = scan.options[m.option].Name();
    if ((name == a || name == b) && std::holds_alternative<bool>(m.value) && std::get<bool>(m.value)) {
      return true;
    }
  }
  return false;
}

// Matches one alternative: options in any order (required ones exactly once, optional ones at
// most once, no others), positionals and commands in order.
std::optional<ArgMap> Match(const Pattern& pattern, const Grammar& grammar, const Scan& scan) {
  // Sized by the scan's list, not the grammar's, so that undeclared options have a counter as
  // well.
  std::vector<size_t> count(scan.options.size(), 0);
  for (const Met& m : scan.met) ++count[m.option];
  std::vector<bool> InPattern(scan.options.size(), false);
  for (const Element& e : pattern) {
    if (e.kind != Element::kOption) continue;
    InPattern[e.option] = true;
    if (count[e.option] > 1 || (!e.optional && count[e.option] == 0)) return std::nullopt;
  }
  for (size_t k = 0; k < count.size(); ++k) {
    // An option that was given but is absent from this alternative rules it out, whether
    // undeclared or belonging to another alternative.
    if (count[k] > 0 && !InPattern[k]) return std::nullopt;
  }

  ArgMap args;
  size_t next = 0;
  for (const Element& e : pattern) {
    if (e.kind == Element::kOption) continue;
    // Words are assigned from left to right without going back: a positional takes any next word,
    // a command only its own.
    const bool fits = next < scan.positionals.size() &&
                      (e.kind == Element::kPositional || scan.positionals[next] == e.name);
    if (fits) {
      if (e.kind == Element::kPositional) args[e.name] = scan.positionals[next];
      else args[e.name] = true;
      ++next;
    } else if (!e.optional) {
      return std::nullopt;
    } else if (e.kind == Element::kCommand) {
      // `emplace` leaves an existing entry alone, so a command already matched under the same word
      // stays true.
      args.emplace(e.name, false);
    }
  }
  // Words left over mean the command line is longer than this alternative allows.
  if (next != scan.positionals.size()) return std::nullopt;

  // Flags start as false and defaults are filled in first; the values actually given overwrite
  // them afterwards, so this order matters. Options of other alternatives are included too.
  for (size_t k = 0; k < grammar.options.size(); ++k) {
    const Option& option = scan.options[k];
    if (!option.takes_value) args[option.Name()] = false;
    else if (option.default_value) args[option.Name()] = *option.default_value;
  }
  for (const Met& m : scan.met) args[scan.options[m.option].Name()] = m.value;
  return args;
}

}  // namespace

Expected<ParseResult> ParseCommandLine(std::string_view usage, const std::vector<std::string>& argv,
                                       const UsageSettings& settings) {
  Expected<Grammar> grammar = ParseUsage(usage);
  if (!grammar) return Fail(std::move(grammar.error()));

  ParseResult result;
  // The scan works on its own copy of the options, so undeclared ones never enter the grammar
  // whose size limits the defaults in Match.
  Expected<Scan> scan = ScanArgs(argv, grammar->options, settings.options_first);
  // A scan error comes before a help request: "--help --name" is a usage error if "--name" lacks
  // its value.
  if (!scan) {
    result.status = ParseStatus::kUsageError;
    result.output = scan.error().text() + "\n" + grammar->section + "\n";
    return result;
  }
  if (settings.help && IsFlagNamed(*scan, "-h", "--help")) {
    // Only line feeds are stripped from the ends, which keeps the indentation of the first line.
    std::string_view text = usage;
    while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    result.status = ParseStatus::kHelp;
    result.output = std::string(text) + "\n";
    return result;
  }
  if (settings.version && IsFlagNamed(*scan, "--version", "--version")) {
    result.status = ParseStatus::kVersion;
    result.output = *settings.version + "\n";
    return result;
  }
  // The first alternative that matches wins, so the order in the usage text decides between
  // overlapping ones.
  for (const Pattern& pattern : grammar->alternatives) {
    if (std::optional<ArgMap> args = Match(pattern, *grammar, *scan)) {
      result.args = std::move(*args);
      return result;
    }
  }
  result.status = ParseStatus::kUsageError;
  result.output = grammar->section + "\n";
  return result;
}

}  // namespace vantrell::support
