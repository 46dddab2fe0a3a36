// Command lines that parse, checked in-process against the task's usage text, and the reading
// of the parsed options.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/usage.h"
#include "vantrell/cli.h"

namespace {

using vantrell::support::ArgValue;
using vantrell::support::ParseCommandLine;
using vantrell::support::ParseStatus;
using vantrell::task::FindArg;
using vantrell::task::getStringArgWithDefault;
using vantrell::task::kUsage;

TEST(UsageText, ExactShape) {
  EXPECT_EQ(kUsage.size(), 381u);
  EXPECT_FALSE(kUsage.ends_with('\n'));
  std::vector<std::string> lines;
  size_t start = 0;
  // The condition both finds the next line feed and stores its position in nl; the step then moves
  // start past it. Text after the last line feed never enters the loop and is added below, so six
  // lines mean five line feeds.
  for (size_t nl; (nl = kUsage.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    lines.emplace_back(kUsage.substr(start, nl - start));
  }
  lines.emplace_back(kUsage.substr(start));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Package to perform operations needed prior to korvane installation");
  EXPECT_EQ(lines[1], "Usage:");
  EXPECT_EQ(lines[2], "  vantrell --fn-pod-namespace=<podNamespace> --envbuilder-namespace=<envBuilderNamespace>");
  EXPECT_EQ(lines[3], "Options:");
  // Both descriptions begin in column 60.
  EXPECT_EQ(lines[4], "  --fn-pod-namespace=<podNamespace>" + std::string(24, ' ') +
                          "Namespace where function pods get deployed.");
  EXPECT_EQ(lines[5], "  --envbuilder-namespace=<envBuilderNamespace>" + std::string(13, ' ') +
                          "Namespace where builder env pods are deployed.");
  // find counts from 0, so offset 59 is column 60. The first option line reaches it with 2 spaces
  // of indent, 33 characters of option and 24 spaces; the second with 2, 44 and 13.
  EXPECT_EQ(lines[4].find("Namespace where"), 59u);
  EXPECT_EQ(lines[5].find("Namespace where"), 59u);
}

TEST(VantrellCommandLine, CommandLinesThatParse) {
  // The parser is called in-process, so this value of 1 MiB is not bound by the limit the system
  // sets on one argument of a new process.
  const std::string big(1024 * 1024, 'q');
  const struct {
    std::vector<std::string> argv;
    std::string fn;
    std::string env;
  } cases[] = {
      {{"--fn-pod-namespace=a", "--envbuilder-namespace=b"}, "a", "b"},
      {{"--envbuilder-namespace=b", "--fn-pod-namespace=a"}, "a", "b"},
      {{"--fn=a", "--env=b"}, "a", "b"},
      {{"--f=a", "--e=b"}, "a", "b"},
      {{"--fn-pod-namespace", "a", "--envbuilder-namespace", "b"}, "a", "b"},
      {{"--fn-pod-namespace", "--x", "--env", "-"}, "--x", "-"},
      {{"--fn", "-h", "--env", "--version"}, "-h", "--version"},
      {{"--fn-pod-namespace=", "--envbuilder-namespace="}, "", ""},
      {{"--fn-pod-namespace", "", "--envbuilder-namespace", ""}, "", ""},
      {{"--fn=a=b", "--env==c"}, "a=b", "=c"},
      {{"--fn=" + big, "--env=b"}, big, "b"},
      {{"--fn=\xff\xfe", "--env=\xc3\x28"}, "\xff\xfe", "\xc3\x28"},
  };
  // The rows cover both orders, prefixes as short as --f, and values taken from the next argument
  // even when they look like options, such as "--x" or "-h". Only the first '=' separates name
  // from value: "--fn=a=b" gives "a=b" and "--env==c" gives "=c".
  for (const auto& c : cases) {
    // Help and version are both switched on, so the row that passes "-h" and "--version" as values
    // shows that a consumed value is not taken for a request.
    const auto r = ParseCommandLine(kUsage, c.argv, {.help = true, .version = "{}"});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_EQ(r->status, ParseStatus::kArgs) << c.argv.front().substr(0, 40) << ": " << r->output;
    // Exactly the two options are stored, under their full names even when the command line used a
    // prefix; the lookups below depend on that.
    EXPECT_EQ(r->args.size(), 2u);
    // The defaults differ from every expected value, so a lost entry cannot pass unnoticed. The
    // rows with empty values expect "", not the default.
    EXPECT_EQ(getStringArgWithDefault(FindArg(r->args, "--fn-pod-namespace"), "korvane-function"), c.fn);
    EXPECT_EQ(getStringArgWithDefault(FindArg(r->args, "--envbuilder-namespace"), "korvane-builder"), c.env);
  }
}

TEST(VantrellCommandLine, VeryLongArgumentsThatDoNotMatch) {
  const std::string big(1024 * 1024, 'q');
  for (const std::vector<std::string>& argv :
       std::vector<std::vector<std::string>>{{big}, {"--" + big}, {"-" + big}, {"--fn=a", "--env=b", big}}) {
    const auto r = ParseCommandLine(kUsage, argv, {.help = true, .version = "{}"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, ParseStatus::kUsageError);
  }
}

// A null pointer means there is no entry and gives the default. An entry holding an empty string
// is still a given value and comes back as "", while an entry holding a bool has no text and gives
// the default.
TEST(GetStringArgWithDefault, EntryOrDefault) {
  const ArgValue text = std::string("ns");
  const ArgValue empty = std::string();
  const ArgValue flag = true;
  EXPECT_EQ(getStringArgWithDefault(nullptr, "korvane-function"), "korvane-function");
  EXPECT_EQ(getStringArgWithDefault(&text, "korvane-function"), "ns");
  EXPECT_EQ(getStringArgWithDefault(&empty, "korvane-builder"), "");
  EXPECT_EQ(getStringArgWithDefault(&flag, "korvane-builder"), "korvane-builder");
}

}  // namespace
