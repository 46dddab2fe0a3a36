// The usage-text driven parser on a grammar of its own: short options, aliases, defaults,
// positionals, commands, optional elements, settings, and faults of the usage text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/usage.h"

namespace {

using vantrell::support::ArgMap;
using vantrell::support::ArgValue;
using vantrell::support::ParseCommandLine;
using vantrell::support::ParseStatus;
using vantrell::support::UsageSettings;

// The grammar most tests here parse. The Options part ties -f to --force and -d to --depth, and
// its default gives --depth the value "3" when the option is absent.
constexpr std::string_view kTool =
    "Copies things.\n"
    "\n"
    "Usage:\n"
    "  tool copy <src> <dst> [--force] [-v]\n"
    "  tool list [--depth=<n>]\n"
    "\n"
    "Options:\n"
    "  -f, --force      Overwrite.\n"
    "  -v               Verbose.\n"
    "  -d, --depth=<n>  How deep [default: 3].\n";

// The usage section of kTool, repeated word for word because usage errors print just this part. A
// change to the patterns in kTool must be made here too.
constexpr std::string_view kSection =
    "Usage:\n"
    "  tool copy <src> <dst> [--force] [-v]\n"
    "  tool list [--depth=<n>]\n";

struct MatchCase {
  std::vector<std::string> argv;
  // Entries not listed here are not checked, so a row names only what it is about.
  ArgMap expected;  // entries that must be present with these values
};

TEST(UsageParser, MatchesAlternativesWithOptionsAnywhere) {
  // Results are stored under the long name: "-fv" splits into -f and -v, and sets --force and -v.
  // "--fo" works as an unambiguous prefix. An option that takes a value consumes the next word
  // even if it starts with a dash, so "--depth -v" gives "-v". "--depth=" gives an empty value,
  // not the default.
  const std::vector<MatchCase> cases = {
      {{"copy", "a", "b"}, {{"copy", true}, {"<src>", "a"}, {"<dst>", "b"}, {"--force", false}, {"-v", false}}},
      {{"copy", "-fv", "a", "b"}, {{"--force", true}, {"-v", true}, {"<src>", "a"}}},
      {{"--force", "copy", "a", "-v", "b"}, {{"--force", true}, {"-v", true}, {"<dst>", "b"}}},
      {{"copy", "--fo", "a", "b"}, {{"--force", true}}},
      {{"list"}, {{"list", true}, {"--depth", "3"}}},
      {{"list", "-d", "5"}, {{"--depth", "5"}}},
      {{"list", "-d5"}, {{"--depth", "5"}}},
      {{"list", "--dep=7"}, {{"--depth", "7"}}},
      {{"list", "--depth", "-v"}, {{"--depth", "-v"}}},
      {{"list", "--depth="}, {{"--depth", ""}}},
  };
  for (const MatchCase& c : cases) {
    const auto r = ParseCommandLine(kTool, c.argv, {});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // The failure message reads argv.front(), so every row needs at least one argument.
    ASSERT_EQ(r->status, ParseStatus::kArgs) << c.argv.front() << " " << r->output;
    for (const auto& [key, value] : c.expected) {
      const auto it = r->args.find(key);
      ASSERT_NE(it, r->args.end()) << key;
      EXPECT_EQ(it->second, value) << key;
    }
  }
}

struct OutcomeCase {
  std::vector<std::string> argv;
  UsageSettings settings;
  ParseStatus status;
  std::string output;
};

TEST(UsageParser, HelpVersionAndUsageErrors) {
  // Help is the whole text ending in a single line feed: the last one is taken off and one is put
  // back.
  const std::string help = std::string(kTool.substr(0, kTool.size() - 1)) + "\n";
  const std::string usage = std::string(kSection);
  const UsageSettings with_version{.help = true, .version = "v9"};
  // With help off, -h is just an option the grammar does not declare, so it ends in a usage error.
  const UsageSettings no_help{.help = false, .version = std::nullopt};
  // With options_first, option words after the first positional count as positionals. "copy
  // --force a b" then has one word too many, while "--force copy a b" still parses.
  const UsageSettings first{.help = true, .version = std::nullopt, .options_first = true};
  // A specific fault puts its own line before the usage section; a plain mismatch prints the
  // section alone. "--" cannot serve as the value of -d, -v is refused with list because only copy
  // allows it, and a second -f fails because the pattern takes the flag once.
  const std::vector<OutcomeCase> cases = {
      {{"-h"}, {}, ParseStatus::kHelp, help},
      {{"copy", "--help"}, {}, ParseStatus::kHelp, help},
      {{"-h"}, no_help, ParseStatus::kUsageError, usage},
      {{"--version"}, with_version, ParseStatus::kVersion, "v9\n"},
      {{"--version"}, {}, ParseStatus::kUsageError, usage},
      {{"copy", "a"}, {}, ParseStatus::kUsageError, usage},
      {{"copy", "a", "b", "c"}, {}, ParseStatus::kUsageError, usage},
      {{"list", "copy"}, {}, ParseStatus::kUsageError, usage},
      {{"list", "-v"}, {}, ParseStatus::kUsageError, usage},
      {{"list", "-d"}, {}, ParseStatus::kUsageError, "-d requires argument\n" + usage},
      {{"list", "-d", "--"}, {}, ParseStatus::kUsageError, "-d requires argument\n" + usage},
      {{"copy", "a", "b", "--force=yes"}, {}, ParseStatus::kUsageError, "--force must not have an argument\n" + usage},
      {{"--force", "copy", "a", "b"}, first, ParseStatus::kArgs, ""},
      {{"copy", "--force", "a", "b"}, first, ParseStatus::kUsageError, usage},
      {{"copy", "a", "b", "--force"}, first, ParseStatus::kUsageError, usage},
      {{"copy", "a", "b", "-f", "-f"}, {}, ParseStatus::kUsageError, usage},
  };
  for (const OutcomeCase& c : cases) {
    const auto r = ParseCommandLine(kTool, c.argv, c.settings);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, c.status) << c.argv.front();
    EXPECT_EQ(r->output, c.output) << c.argv.front();
    // Only a usage error gives exit status 1; help and version are successful outcomes and are the
    // two meant for standard output.
    EXPECT_EQ(r->ExitStatus(), c.status == ParseStatus::kUsageError ? 1 : 0);
    EXPECT_EQ(r->ToStdout(), c.status == ParseStatus::kHelp || c.status == ParseStatus::kVersion);
  }
}

TEST(UsageParser, FaultsOfTheUsageTextAreErrors) {
  // Besides broken texts (no section, two sections, unbalanced brackets, an option declared twice,
  // no pattern), this lists notation the parser refuses: alternatives in a group, repetition with
  // "..." and the [options] shortcut. In the --a=<x> row, the pattern and the option list disagree
  // on whether --a takes a value.
  const std::vector<std::string> faulty = {
      "no section here\n  prog --x\n",
      "Usage: prog\nusage: prog2\n",
      "Usage:\n  prog (--a | --b)\n",
      "Usage:\n  prog [--a\n",
      "Usage:\n  prog --a]\n",
      "Usage:\n  prog <file>...\n",
      "Usage:\n  prog [options]\n",
      "Usage:\n  prog --a=<x>\nOptions:\n  --a  Flag without value.\n",
      "Usage:\n  prog\nOptions:\n  --a  One.\n  --a  Again.\n",
      "Usage:\n",
  };
  for (const std::string& usage : faulty) {
    // A bad usage text yields no result at all, whereas a user's mistake yields a result with
    // kUsageError. The empty argument list leaves the text as the only cause.
    const auto r = ParseCommandLine(usage, {}, {});
    EXPECT_FALSE(r.has_value()) << usage;
  }
}

}  // namespace
