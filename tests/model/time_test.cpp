// Object times: RFC 3339 as Go's parser reads it, the written form, the zero time, ordering.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "k8s/time.h"

namespace vantrell::k8s {
namespace {

TEST(Time, ReadsRfc3339) {
  struct Case {
    const char* in;
    const char* written;
    // Whole seconds rounded down, with nsec counting forward from them, also before 1970: one
    // millisecond before the epoch is -1 and 999000000, not 0 and a negative fraction.
    int64_t unix;
    int32_t nsec;
  };
  // Offsets are subtracted to reach UTC: 10:00:00.5-07:30 is 17:30:00.5Z, so 1622541600 + 27000 =
  // 1622568600. Digits after the ninth are cut, not rounded, a comma may stand for the point, and
  // the hour may have one digit. Offsets up to 24 hours and 60 minutes are taken, as in Go. The
  // rows for years 0000 and 9999 end at the first and last whole second that can still be written
  // in UTC.
  const Case cases[] = {
      {"2021-06-01T10:00:00Z", "2021-06-01T10:00:00Z", 1622541600, 0},
      {"2020-01-01T01:00:00+01:00", "2020-01-01T00:00:00Z", 1577836800, 0},
      {"2021-06-01T10:00:00.5-07:30", "2021-06-01T17:30:00Z", 1622568600, 500000000},
      {"2021-06-01T10:00:00.123456789Z", "2021-06-01T10:00:00Z", 1622541600, 123456789},
      {"2021-06-01T10:00:00.1234567899999Z", "2021-06-01T10:00:00Z", 1622541600, 123456789},
      {"2021-06-01T10:00:00,25Z", "2021-06-01T10:00:00Z", 1622541600, 250000000},
      {"2021-06-01T1:02:03Z", "2021-06-01T01:02:03Z", 1622509323, 0},
      {"2020-02-29T23:59:59Z", "2020-02-29T23:59:59Z", 1583020799, 0},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z", 951782400, 0},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", 0, 0},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59Z", -1, 999000000},
      {"2021-01-01T00:00:00+24:00", "2020-12-31T00:00:00Z", 1609372800, 0},
      {"2000-01-01T00:00:00-00:60", "2000-01-01T01:00:00Z", 946688400, 0},
      {"0000-01-01T00:30:00+00:30", "0000-01-01T00:00:00Z", -62167219200, 0},
      {"9999-12-31T22:59:59.999999999-01:00", "9999-12-31T23:59:59Z", 253402300799, 999999999},
      {"0001-01-01T00:00:00.000000001Z", "0001-01-01T00:00:00Z", -62135596800, 1},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().text();
    EXPECT_EQ(t->Format(), c.written) << c.in;
    EXPECT_EQ(t->Unix(), c.unix) << c.in;
    EXPECT_EQ(t->Nanosecond(), c.nsec) << c.in;
    // The last row is one nanosecond after the zero time, so a test for zero that looked at the
    // seconds alone would fail here.
    EXPECT_FALSE(t->IsZero()) << c.in;
    // Ties the two ways of making a time together: parsing the text and giving its seconds and
    // nanoseconds must yield equal values.
    EXPECT_EQ(*t, Time::FromUnix(c.unix, c.nsec)) << c.in;
  }
}

// A default-made Time is the first instant of year 1, as in Go, and not the Unix epoch. Its Unix()
// is therefore a large negative number, and Format() gives an empty text for it.
TEST(Time, ZeroTime) {
  EXPECT_TRUE(Time{}.IsZero());
  EXPECT_EQ(Time{}.Format(), "");
  EXPECT_EQ(Time{}.Unix(), -62135596800);
  auto zero = Time::Parse("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->IsZero());
  EXPECT_EQ(*zero, Time{});
  // The same instant written with an offset is the zero time too.
  EXPECT_TRUE(Time::MustParse("0001-01-01T02:00:00+02:00").IsZero());
  // The epoch is an ordinary set time, so a Unix() of 0 must not be used as a sign for "unset".
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_TRUE(Time::FromUnix(-62135596800).IsZero());
}

TEST(Time, BadTexts) {
  // The middle part shared by the errors that name a layout element. What follows it is the text
  // still unread and the element that was due there.
  const std::string as = R"( as "2006-01-02T15:04:05Z07:00": cannot parse )";
  struct Case {
    const char* in;
    std::string error;
  };
  // The quoted remainder shows how far the parser got. In "2021-1-01T00:00:00Z" the year and dash
  // are used up, and "1-01T00:00:00Z" fails against the two-digit month "01". In "T123:00:00Z" the
  // hour takes 12, which leaves "3:00:00Z" where ":" is due. Well-shaped fields with bad values
  // get a range error instead, and quotes and non-ASCII bytes are escaped in the message.
  const Case cases[] = {
      {"yesterday", R"(parsing time "yesterday")" + as + R"("yesterday" as "2006")"},
      {"", R"(parsing time "")" + as + R"("" as "2006")"},
      {"21-01-01T00:00:00Z", R"(parsing time "21-01-01T00:00:00Z")" + as + R"("21-01-01T00:00:00Z" as "2006")"},
      {"2021-1-01T00:00:00Z", R"(parsing time "2021-1-01T00:00:00Z")" + as + R"("1-01T00:00:00Z" as "01")"},
      {"2021/01/01T00:00:00Z", R"(parsing time "2021/01/01T00:00:00Z")" + as + R"("/01/01T00:00:00Z" as "-")"},
      {"2021-01-01 00:00:00Z", R"(parsing time "2021-01-01 00:00:00Z")" + as + R"(" 00:00:00Z" as "T")"},
      {"2021-01-01t00:00:00Z", R"(parsing time "2021-01-01t00:00:00Z")" + as + R"("t00:00:00Z" as "T")"},
      {"2021-01-01T00:0:00Z", R"(parsing time "2021-01-01T00:0:00Z")" + as + R"("0:00Z" as "04")"},
      {"2021-01-01T123:00:00Z", R"(parsing time "2021-01-01T123:00:00Z")" + as + R"("3:00:00Z" as ":")"},
      {"2021-01-01T00:00:00", R"(parsing time "2021-01-01T00:00:00")" + as + R"("" as "Z07:00")"},
      {"2021-01-01T00:00:00z", R"(parsing time "2021-01-01T00:00:00z")" + as + R"("z" as "Z07:00")"},
      {"2021-01-01T00:00:00+0100", R"(parsing time "2021-01-01T00:00:00+0100")" + as + R"("+0100" as "Z07:00")"},
      {"2021-01-01T00:00:00.Z", R"(parsing time "2021-01-01T00:00:00.Z")" + as + R"(".Z" as "Z07:00")"},
      {"2021-01-01T00:00:00+o1:00", R"(parsing time "2021-01-01T00:00:00+o1:00")" + as + R"("+o1:00" as "Z07:00")"},
      {"2021-01-01T00:00:00Zjunk", R"(parsing time "2021-01-01T00:00:00Zjunk": extra text: "junk")"},
      {"2021-01-01T00:00:00Z\xc3\xa9\"", R"(parsing time "2021-01-01T00:00:00Z\xc3\xa9\"": extra text: "\xc3\xa9\"")"},
      {"2021-02-30T00:00:00Z", R"(parsing time "2021-02-30T00:00:00Z": day out of range)"},
      {"2019-02-29T00:00:00Z", R"(parsing time "2019-02-29T00:00:00Z": day out of range)"},
      {"2021-04-31T00:00:00Z", R"(parsing time "2021-04-31T00:00:00Z": day out of range)"},
      {"2021-01-00T00:00:00Z", R"(parsing time "2021-01-00T00:00:00Z": day out of range)"},
      {"2021-13-01T00:00:00Z", R"(parsing time "2021-13-01T00:00:00Z": month out of range)"},
      {"2021-00-01T00:00:00Z", R"(parsing time "2021-00-01T00:00:00Z": month out of range)"},
      {"2021-01-01T24:00:00Z", R"(parsing time "2021-01-01T24:00:00Z": hour out of range)"},
      {"2021-01-01T00:60:00Z", R"(parsing time "2021-01-01T00:60:00Z": minute out of range)"},
      {"2021-01-01T00:00:60Z", R"(parsing time "2021-01-01T00:00:60Z": second out of range)"},
      {"2021-01-01T00:00:00+25:00", R"(parsing time "2021-01-01T00:00:00+25:00": time zone offset hour out of range)"},
      {"2021-01-01T00:00:00+01:61",
       R"(parsing time "2021-01-01T00:00:00+01:61": time zone offset minute out of range)"},
      // Go reads these, but would write them as years -1 and 10000, which no reader takes.
      {"0000-01-01T00:29:59+00:30", R"(parsing time "0000-01-01T00:29:59+00:30": year in UTC out of range)"},
      {"9999-12-31T23:00:00-01:00", R"(parsing time "9999-12-31T23:00:00-01:00": year in UTC out of range)"},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.in);
    ASSERT_FALSE(t) << c.in << " read as " << t->Format();
    EXPECT_EQ(t.error().text(), c.error) << c.in;
  }
  // A long text is cut in the error.
  const std::string long_text = "2021-01-01T00:00:00Z" + std::string(200, 'x');
  auto t = Time::Parse(long_text);
  ASSERT_FALSE(t);
  // Both quoted parts are cut to 64 bytes before the dots: the whole text keeps its 20 bytes of
  // time and 44 of the x's, while the extra text keeps 64 of its 200.
  EXPECT_EQ(t.error().text(), "parsing time \"2021-01-01T00:00:00Z" + std::string(44, 'x') + "...\": extra text: \"" +
                                  std::string(64, 'x') + "...\"");
}

TEST(Time, OrderingAndUnix) {
  // Ascending instants; each row's texts are the same instant.
  const std::vector<std::vector<const char*>> rows = {
      {"0001-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.999999999Z"},
      {"1970-01-01T00:00:00Z", "1970-01-01T01:00:00+01:00", "1969-12-31T23:00:00-01:00"},
      {"1970-01-01T00:00:00.000000001Z"},
      {"2020-01-01T00:00:00Z", "2020-01-01T05:30:00+05:30"},
      {"2020-01-01T00:00:00.5Z", "2019-12-31T23:00:00.500-01:00"},
      {"2020-01-01T00:00:01Z"},
  };
  // Each time carries its row number, which serves as the expected order: equal rows mean equal
  // instants, and a lower row means an earlier one.
  std::vector<std::pair<size_t, Time>> all;
  for (size_t r = 0; r < rows.size(); ++r)
    for (const char* t : rows[r]) all.emplace_back(r, Time::MustParse(t));
  // Every time meets every other in both orders, and itself too, so exactly one of Equal, Before
  // and After must hold for each pair.
  for (const auto& [ra, a] : all) {
    for (const auto& [rb, b] : all) {
      EXPECT_EQ(a.Equal(b), ra == rb) << a.Format() << " vs " << b.Format();
      EXPECT_EQ(a.Before(b), ra < rb) << a.Format() << " vs " << b.Format();
      EXPECT_EQ(a.After(b), ra > rb) << a.Format() << " vs " << b.Format();
    }
  }

  // Nanoseconds outside 0 to 999999999 are carried into the seconds. One below zero borrows a
  // second, giving -1 and 999999999, and 2500000000 adds two seconds to 10 and leaves 500000000.
  EXPECT_EQ(Time::FromUnix(0, -1).Unix(), -1);
  EXPECT_EQ(Time::FromUnix(0, -1).Nanosecond(), 999999999);
  EXPECT_EQ(Time::FromUnix(10, 2500000000).Unix(), 12);
  EXPECT_EQ(Time::FromUnix(10, 2500000000).Nanosecond(), 500000000);
  EXPECT_EQ(Time::FromUnix(1622541600).Format(), "2021-06-01T10:00:00Z");
  // Saturates instead of wrapping around.
  EXPECT_TRUE(Time::FromUnix(INT64_MAX, 999999999) > Time::FromUnix(253402300799));
  // Wrapping at the low end would turn this into a time far in the future and reverse the
  // comparison.
  EXPECT_TRUE(Time::FromUnix(INT64_MIN) < Time{});

  const Time now = Time::Now();
  EXPECT_GT(now.Unix(), 1600000000);  // after September 2020: the clock is read, not zero
  // This text is the instant 1600000000 itself, so the same bound is checked again through parsing
  // and ordering instead of Unix().
  EXPECT_TRUE(now.After(Time::MustParse("2020-09-13T12:26:40Z")));
}

}  // namespace
}  // namespace vantrell::k8s
