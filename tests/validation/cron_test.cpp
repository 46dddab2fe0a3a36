// The cron schedule language and the Go-style duration syntax, including hostile input.
#include "support/cron.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/duration.h"

namespace vantrell::support {
namespace {

// Only the syntax is judged, so no test here looks at a parsed value. A number needs a unit unless
// it is a single zero, signed or not: "0" and "-0" pass, "00" and "1" do not. A fraction needs a
// digit on at least one side of the point.
TEST(DurationTest, AcceptedAndRejected) {
  // The two microsecond spellings are the UTF-8 bytes of the micro sign U+00B5 and of the Greek mu
  // U+03BC.
  const std::vector<std::string> accepted = {
      "0",
      "-0",
      "+0",
      "1h30m",
      "45s",
      "1.5h",
      ".5s",
      "5.s",
      "-1m",
      "+2h",
      "300ms",
      "10ns",
      "10us",
      "10\xC2\xB5s",
      "10\xCE\xBCs",
      "1h2m3s4ms5us6ns",
      "99999999999999999999999999999h",  // any size: the check is syntactic
      "00.000001s",
  };
  const std::vector<std::string> rejected = {
      "",    "-",  "+",     "1",      "00",   "1h30", "soon", "1H",  "1d",        "1h 30m", " 1h",
      "1h ", ".s", "1..5s", "1.5.5s", "--1s", "1 s",  "h",    "1sm", "\xC2\xB5s", "1\xC2s",
  };
  for (const auto& d : accepted) EXPECT_TRUE(CheckDurationSyntax(d).has_value()) << d;
  for (const auto& d : rejected) {
    // ASSERT ends the test at the first value wrongly accepted, so error() is only reached on a
    // result that holds one.
    auto r = CheckDurationSyntax(d);
    ASSERT_FALSE(r.has_value()) << d;
    EXPECT_FALSE(r.error().text().empty()) << d;
  }
}

// Five fields drop the last one, the day of week, not the seconds: "0 30 * * *" passes because its
// 30 is a minute, while "0 0 24 * *" is refused below because its 24 is an hour.
TEST(CronTest, AcceptedSpecs) {
  // The entries with U+00A0 and U+3000 are split into two literals because a hex escape takes
  // every hex digit after it, and would swallow the "0" that follows.
  const std::vector<std::string> accepted = {
      "0 30 2 * * *",
      "*/10 * * * *",
      "*/5 * * * *",
      "0 0 12 ? * MON-FRI",
      "0 0 0 1 jan *",
      "0 0 0 1 JAN-Dec sun",
      "0 30 * * *",
      "59 59 23 31 12 6",
      "0 0 0 1 1 0",
      "1,2,3 0-59/15 5/2 1-31 */3 ?",
      "  0\t0 \n 0  1   1  ",
      "0\xC2\xA0"
      "0 0 1 1",             // U+00A0 separates fields, as in Go
      "0\xE3\x80\x80"
      "0 0 1 1",         // U+3000
      "0 0 0 1 1 sat/2",
      "0 0 0 1 1 0/999999999999",
      "00000000000000000000000059 * * * *",
      "@yearly",
      "@annually",
      "@monthly",
      "@weekly",
      "@daily",
      "@midnight",
      "@hourly",
      "@every 1h30m",
      "@every 45s",
      "@every 0",
      "@every -5m",
      "@every 100000000000000000000000000h",
  };
  for (const auto& s : accepted) {
    auto r = ParseCronSpec(s);
    EXPECT_TRUE(r.has_value()) << s << ": " << (r ? "" : r.error().text());
  }
}

// Blanks around fields are skipped, but a descriptor starting with "@" must match exactly, in
// lower case and without blanks. The number 9223372036854775808 is one more than a signed 64-bit
// integer holds; as a step it is refused, although a step of 999999999999, far beyond the field's
// range, is accepted above.
TEST(CronTest, RejectedSpecs) {
  const std::vector<std::string> rejected = {
      "",
      " ",
      "* * * *",
      "0 0 0 0 * * *",
      "60 * * * *",
      "0 60 * * *",
      "0 0 24 * *",
      "0 0 0 0 * *",  // day of month 0
      "0 0 0 32 * *",
      "0 0 0 1 0 *",
      "0 0 0 1 13 *",
      "0 0 0 1 1 7",
      "*/0 * * * *",
      "5/0 * * * *",
      "5-1 * * * *",
      "1-2-3 * * * *",
      "1/2/3 * * * *",
      "*-5 * * * *",
      "1, * * * *",
      ",1 * * * *",
      "- * * * *",
      "1- * * * *",
      "-1 * * * *",
      "+1 * * * *",
      "*/ * * * *",
      "*/-1 * * * *",
      "a * * * *",
      "0 0 0 jan * *",   // names only in month and day of week
      "0 0 0 1 january *",
      "0 0 0 1 * monday",
      "0 0 0 1 * sun-mon-tue",
      "0 0 0 1 * sat-sun",  // start after end
      "9223372036854775808 * * * *",
      "*/9223372036854775808 * * * *",
      "99999999999999999999999999999999 * * * *",
      "@reboot",
      "@every soon",
      "@every",
      "@every ",
      "@every  1h",
      "@every 1h ",
      "@Daily",
      "@daily ",
      " @daily",
      "@",
      "every day",
  };
  for (const auto& s : rejected) {
    auto r = ParseCronSpec(s);
    ASSERT_FALSE(r.has_value()) << s;
    EXPECT_FALSE(r.error().text().empty()) << s;
  }
}

// In "60 99 * * *" both the second and the minute are out of range, and the message has to quote
// the earlier one, "60".
TEST(CronTest, ErrorDescribesFirstFault) {
  struct Case {
    std::string spec;
    // A part of the message, so the wording around it may change without failing the test.
    std::string contains;
  };
  const std::vector<Case> cases = {
      {"", "empty spec string"}, {"* * * *", "expected 5 or 6 fields, found 4"},
      {"60 99 * * *", "\"60\""}, {"*/0 * * * *", "step"},
      {"@reboot", "@reboot"},
  };
  for (const auto& c : cases) {
    auto r = ParseCronSpec(c.spec);
    ASSERT_FALSE(r.has_value()) << c.spec;
    EXPECT_NE(r.error().text().find(c.contains), std::string::npos) << c.spec << " -> " << r.error().text();
  }
}

// Hostile input: every one is answered, linearly, with a bounded message.
TEST(CronTest, HugeInputs) {
  // The trailing blank adds no field, so the count in the message is exactly 100000. It must be
  // the full count, not the point where parsing could have given up.
  std::string many_fields;
  for (int i = 0; i < 100000; ++i) many_fields += "* ";
  auto r = ParseCronSpec(many_fields);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("found 100000"), std::string::npos);
  EXPECT_LT(r.error().text().size(), 200u);

  // The number overflows, and the size limit shows that the message does not repeat the megabyte
  // of digits.
  std::string huge_number = std::string(1 << 20, '9') + " * * * *";
  r = ParseCronSpec(huge_number);
  ASSERT_FALSE(r.has_value());
  EXPECT_LT(r.error().text().size(), 200u);

  // Leading zeros do not count towards overflow: this is second 7.
  std::string zeros = std::string(1 << 20, '0') + "7 * * * *";
  EXPECT_TRUE(ParseCronSpec(zeros).has_value());

  std::string long_list = "0";
  for (int i = 0; i < 200000; ++i) long_list += ",1-59/7";
  // The second spec differs only in its last list entry, 60, so it is refused only if the whole
  // list is read.
  EXPECT_TRUE(ParseCronSpec(long_list + " * * * *").has_value());
  EXPECT_FALSE(ParseCronSpec(long_list + ",60 * * * *").has_value());

  // Units may repeat in any number. The final "x" turns the last unit into "mx", which must still
  // be noticed after 200000 good groups.
  std::string long_duration = "@every ";
  for (int i = 0; i < 200000; ++i) long_duration += "1h2.5m";
  EXPECT_TRUE(ParseCronSpec(long_duration).has_value());
  EXPECT_FALSE(ParseCronSpec(long_duration + "x").has_value());

  std::string spaces(1 << 20, ' ');
  // Blanks alone hold no field and are refused, while the same blanks around five good fields
  // change nothing.
  EXPECT_FALSE(ParseCronSpec(spaces).has_value());
  EXPECT_TRUE(ParseCronSpec(spaces + "0 0 0 1 1" + spaces).has_value());
}

}  // namespace
}  // namespace vantrell::support
