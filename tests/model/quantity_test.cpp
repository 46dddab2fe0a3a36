// Resource quantities: Kubernetes' grammar, its canonical forms, value access and ordering.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "k8s/quantity.h"

namespace vantrell::k8s {
namespace {

constexpr const char* kFormatWrong =
    "quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
constexpr const char* kBadSuffix = "unable to parse quantity's suffix";
constexpr const char* kBadNumber = "unable to parse numeric part of quantity";

TEST(Quantity, CanonicalForms) {
  struct Case {
    const char* in;
    const char* out;
    QuantityFormat format;
  };
  using F = QuantityFormat;
  const Case cases[] = {
      // Decimal SI: the largest suffix that loses nothing, no fraction.
      {"0", "0", F::DecimalSI},
      {"1.5", "1500m", F::DecimalSI},
      {"0.5", "500m", F::DecimalSI},
      {".5", "500m", F::DecimalSI},
      {"1000m", "1", F::DecimalSI},
      {"1000M", "1G", F::DecimalSI},
      {"1000", "1k", F::DecimalSI},
      {"12000", "12k", F::DecimalSI},
      {"0.001", "1m", F::DecimalSI},
      {"0.0001", "100u", F::DecimalSI},
      {"1500000000n", "1500m", F::DecimalSI},
      {"1.5k", "1500", F::DecimalSI},
      {"-1.5", "-1500m", F::DecimalSI},
      {"1000E", "1000E", F::DecimalSI},
      {"0.000000001", "1n", F::DecimalSI},
      {"1.000", "1", F::DecimalSI},
      {"+1.5", "1500m", F::DecimalSI},
      {"-0", "0", F::DecimalSI},
      {"000", "0", F::DecimalSI},
      // Finer than 1n: rounded up, away from zero.
      {"3.001n", "4n", F::DecimalSI},
      {"0.0000000001", "1n", F::DecimalSI},
      {"-0.0000000001", "-1n", F::DecimalSI},
      {"1.0000000001", "1000000001n", F::DecimalSI},
      // Exponents keep their family, lowered to a multiple of 3.
      {"1e3", "1e3", F::DecimalExponent},
      {"1e2", "100", F::DecimalExponent},
      {"1e4", "10e3", F::DecimalExponent},
      {"1.5e3", "1500", F::DecimalExponent},
      {"1e-3", "1e-3", F::DecimalExponent},
      {"0.5e0", "500e-3", F::DecimalExponent},
      {"1E+3", "1E+3", F::DecimalExponent},
      {"100e400", "1e402", F::DecimalExponent},
      // Binary: whole amounts of 1024 and up keep the family.
      {"1Ki", "1Ki", F::BinarySI},
      {"0.0009765625Mi", "1Ki", F::BinarySI},  // exactly 1024
      {"1024Ki", "1Mi", F::BinarySI},
      {"1.5Gi", "1536Mi", F::BinarySI},
      {"307200Ki", "300Mi", F::BinarySI},
      {"1024Mi", "1Gi", F::BinarySI},
      {".001Ki", "1024m", F::BinarySI},
      {"1.5Ki", "1536", F::BinarySI},
      {"1.953125Ki", "2k", F::BinarySI},  // 2000: not a multiple of 1024, so decimal SI
      {"1000Ki", "1000Ki", F::BinarySI},
      {"0.5Ki", "512", F::BinarySI},
      {"2048Ki", "2Mi", F::BinarySI},
      {"1Ei", "1Ei", F::BinarySI},
      {"8Ei", "9223372036854775807", F::BinarySI},  // capped at 2^63-1
      {"-1Ki", "-1Ki", F::BinarySI},
      {"0Ki", "0", F::BinarySI},
      // More digits than 64 bits hold: exponent and binary amounts are capped, decimal SI ones are not.
      {"1234567890123456789e3", "9223372036854775807", F::DecimalExponent},
      {"-99999999999999999999Ki", "-9223372036854775807", F::BinarySI},
      {"123456789012345678901234567890", "123456789012345678901234567890", F::DecimalSI},
  };
  for (const auto& c : cases) {
    auto q = Quantity::Parse(c.in);
    ASSERT_TRUE(q) << c.in << ": " << q.error().text();
    EXPECT_EQ(q->String(), c.out) << c.in;
    EXPECT_EQ(q->Format(), c.format) << c.in;
    // The canonical text reads back as the same amount and writes the same.
    auto again = Quantity::Parse(c.out);
    ASSERT_TRUE(again) << c.out;
    EXPECT_EQ(*again, *q) << c.in;
    EXPECT_EQ(again->String(), c.out) << c.in;
  }
}

// Texts Kubernetes keeps as they came, although it would write the amount differently itself.
TEST(Quantity, KeptTexts) {
  for (const char* in : {"1", "100", "1200", "-1", "+1", "01", "5.", "1.500", "1m", "1e0", "1E3", "1Ki", "1023Ki",
                         "+1Ki", "01Mi", "999Gi", "12Ti", "1e2147483646"}) {
    auto q = Quantity::Parse(in);
    ASSERT_TRUE(q) << in << ": " << q.error().text();
    EXPECT_EQ(q->String(), in);
  }
  // Kubernetes would write this as 1234567890123456700e87 and cap that when reading it back:
  // the cap is taken at once. Up to 18 digits, or within 2^63-1, nothing is capped.
  EXPECT_EQ(Quantity::MustParse("12345678901234567e89").String(), "9223372036854775807");
  EXPECT_EQ(Quantity::MustParse("1234567890123456e89").String(), "123456789012345600e87");
  EXPECT_EQ(Quantity::MustParse("12345678901234567e1").String(), "123456789012345670");
  EXPECT_EQ(Quantity::MustParse("123456789012345670e3").String(), "123456789012345670e3");
  // Only the amount is kept where its digits are too many to be kept exactly.
  EXPECT_EQ(Quantity::MustParse("+1Pi").String(), "1Pi");
  EXPECT_EQ(Quantity::MustParse("01Ei").String(), "1Ei");
  EXPECT_EQ(Quantity::MustParse("+0001234567890123456789").String(), "1234567890123456789");
}

TEST(Quantity, BadTexts) {
  struct Case {
    const char* in;
    const char* error;
  };
  const Case cases[] = {
      {"", kFormatWrong},
      {"abc", kFormatWrong},
      {"1.2.3", kFormatWrong},
      {"1 k", kFormatWrong},
      {" 1", kFormatWrong},
      {"1e3m", kFormatWrong},
      {"1KiB", kFormatWrong},
      {"0x10", kFormatWrong},
      {"1K", kBadSuffix},
      {"1ki", kBadSuffix},
      {"1i", kBadSuffix},
      {"1e", kBadSuffix},
      {"1e+", kBadSuffix},
      {"1EE", kBadSuffix},
      {"1m3", kBadSuffix},
      {"+-1", kBadSuffix},
      {"1e99999999999999999999", kBadSuffix},
      {".e-10", kBadNumber},
      {"Pi", kBadNumber},
      {"-.Ei", kBadNumber},
  };
  for (const auto& c : cases) {
    auto q = Quantity::Parse(c.in);
    ASSERT_FALSE(q) << c.in << " read as " << q->String();
    EXPECT_EQ(q.error().text(), c.error) << c.in;
  }
  // Degenerate texts Kubernetes reads as zero.
  for (const char* in : {"+", "-", ".", "Ki", "+.Ki", "n"}) {
    auto q = Quantity::Parse(in);
    ASSERT_TRUE(q) << in;
    EXPECT_TRUE(q->IsZero()) << in;
    EXPECT_EQ(q->String(), "0") << in;
  }
}

TEST(Quantity, Values) {
  struct Case {
    const char* in;
    int64_t value;
    int64_t milli;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      {"0", 0, 0},
      {"1", 1, 1000},
      {"100m", 1, 100},
      {"1500m", 2, 1500},
      {"-1500m", -2, -1500},
      {"1.0001m", 1, 2},
      {"1n", 1, 1},
      {"1Ki", 1024, 1024000},
      {"1.5Gi", 1610612736, 1610612736000},
      {"1e3", 1000, 1000000},
      {"1e-3", 1, 1},
      {"8Ei", kMax, kMax},
      {"1e30", kMax, kMax},
      {"-1e30", kMin, kMin},
      {"9223372036854775807", kMax, kMax},
      {"-9223372036854775807", -kMax, kMin},
      {"9223372036854775.807", 9223372036854776, kMax},
  };
  for (const auto& c : cases) {
    auto q = Quantity::Parse(c.in);
    ASSERT_TRUE(q) << c.in;
    EXPECT_EQ(q->Value(), c.value) << c.in;
    EXPECT_EQ(q->MilliValue(), c.milli) << c.in;
  }
  EXPECT_EQ(Quantity::FromInt(1536, QuantityFormat::BinarySI).String(), "1536");
  EXPECT_EQ(Quantity::FromInt(1024, QuantityFormat::BinarySI).String(), "1Ki");
  EXPECT_EQ(Quantity::FromInt(2048, QuantityFormat::BinarySI).String(), "2Ki");
  EXPECT_EQ(Quantity::FromInt(5000, QuantityFormat::DecimalSI).String(), "5k");
  EXPECT_EQ(Quantity::FromInt(kMin, QuantityFormat::DecimalSI).String(), "-9223372036854775808");
  EXPECT_EQ(Quantity::FromMilli(1500, QuantityFormat::DecimalSI).String(), "1500m");
  EXPECT_EQ(Quantity::FromMilli(-2000, QuantityFormat::DecimalExponent).String(), "-2");
  EXPECT_EQ(Quantity::FromMilli(0, QuantityFormat::BinarySI).String(), "0");
  EXPECT_EQ(Quantity::FromMilli(250, QuantityFormat::DecimalSI).MilliValue(), 250);
}

TEST(Quantity, Ordering) {
  // Ascending; each row's texts are the same amount.
  const std::vector<std::vector<const char*>> rows = {
      {"-1e30"},
      {"-1Ki", "-1024"},
      {"-1", "-1000m"},
      {"-1n"},
      {"0", "0Ki", "-0"},
      {"1n"},
      {"999999999n"},
      {"1", "1000m", "1e0", "0.001k"},
      {"1.000000001"},
      {"1000", "1k", "1e3"},
      {"1Ki", "1024", "1.024k"},
      {"1Mi"},
      {"1e30", "1000000000000E"},
  };
  std::vector<std::pair<size_t, Quantity>> all;
  for (size_t r = 0; r < rows.size(); ++r)
    for (const char* t : rows[r]) all.emplace_back(r, Quantity::MustParse(t));
  for (const auto& [ra, a] : all) {
    for (const auto& [rb, b] : all) {
      EXPECT_EQ(a == b, ra == rb) << a.String() << " vs " << b.String();
      EXPECT_EQ(a < b, ra < rb) << a.String() << " vs " << b.String();
      EXPECT_EQ(a > b, ra > rb) << a.String() << " vs " << b.String();
    }
  }
  EXPECT_EQ(Quantity::MustParse("-2").Sign(), -1);
  EXPECT_EQ(Quantity::MustParse("0Mi").Sign(), 0);
  EXPECT_EQ(Quantity::MustParse("1n").Sign(), 1);
}

}  // namespace
}  // namespace vantrell::k8s
