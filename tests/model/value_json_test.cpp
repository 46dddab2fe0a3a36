// Kubernetes' values in the records' JSON: times, quantities, managed-fields sets, and values
// under keys that no member takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k8s/core.h"
#include "k8s/meta.h"
#include "pkg/apis/v1/types.h"
#include "support/json/decode.h"
#include "support/json/encode.h"

namespace vantrell::k8s {
namespace {

using support::DecodeJson;
using support::EncodeJson;

// Reads each value into ObjectMeta and writes it back, so the table covers both directions at
// once.
TEST(ValueJson, TimesAreWrittenInUtcWholeSeconds) {
  struct Case {
    const char* in;    // the creationTimestamp value as read
    const char* out;   // ... as written
  };
  const Case cases[] = {
      {R"("2020-01-01T01:00:00+01:00")", R"("2020-01-01T00:00:00Z")"},
      {R"("2021-06-01T10:00:00.75Z")", R"("2021-06-01T10:00:00Z")"},
      {R"("2021-06-01T10:00:00-07:00")", R"("2021-06-01T17:00:00Z")"},
      {R"("2021-06-01T10:00:00Z")", R"("2021-06-01T10:00:00Z")"},
      {R"("\u0032021-06-01T10:00:00Z")", R"("2021-06-01T10:00:00Z")"},
      {R"("0001-01-01T00:00:00Z")", "null"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    // The value is pasted in as raw JSON, with its quotes in the table, which is what lets null
    // stand beside the strings.
    const std::string text = std::string(R"({"name":"n","creationTimestamp":)") + c.in + "}";
    auto m = DecodeJson<ObjectMeta>(text);
    ASSERT_TRUE(m) << c.in << ": " << m.error().text();
    EXPECT_EQ(EncodeJson(*m), std::string(R"({"name":"n","creationTimestamp":)") + c.out + "}") << c.in;
  }
  // The fraction is kept in memory, only the written form drops it.
  auto m = DecodeJson<ObjectMeta>(R"({"creationTimestamp":"2021-06-01T10:00:00.75Z"})");
  ASSERT_TRUE(m);
  // .75 of a second is 750000000 nanoseconds, while Unix() stays at the whole second. Comparing
  // such a time with one read back from its written form would find them different.
  EXPECT_EQ(m->CreationTimestamp.Nanosecond(), 750000000);
  EXPECT_EQ(m->CreationTimestamp.Unix(), 1622541600);

  // Optional times: absent, null and zero stay apart from a set time.
  auto d = DecodeJson<ObjectMeta>(
      R"({"deletionTimestamp":"2021-06-01T12:00:00+02:00","managedFields":[{"time":null},{"time":"2021-06-01T10:00:00Z"}]})");
  // An optional time that was null is left out on writing, so the first managedFields entry
  // becomes {}. creationTimestamp behaves differently: it wasn't in the input, yet it is written
  // as null.
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(
      EncodeJson(*d),
      R"({"creationTimestamp":null,"deletionTimestamp":"2021-06-01T10:00:00Z","managedFields":[{},{"time":"2021-06-01T10:00:00Z"}]})");
  // With nothing set, creationTimestamp is the one member written; the empty name and the unset
  // deletionTimestamp are left out.
  EXPECT_EQ(EncodeJson(ObjectMeta{}), R"({"creationTimestamp":null})");
}

TEST(ValueJson, BadTimesNameTheMember) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The path before the time's own message includes array positions, as in managedFields[0].time.
  // An empty string is an error here, although null is accepted as "no time". A number is refused
  // for its JSON type, before any time parsing. "2021-06-01" is a good date, so the failure comes
  // where "T" is due and nothing is left.
  const Case cases[] = {
      {R"({"metadata":{"creationTimestamp":"yesterday"}})",
       R"(decoding JSON: metadata.creationTimestamp: parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": cannot parse "yesterday" as "2006")"},
      {R"({"metadata":{"creationTimestamp":""}})",
       R"(decoding JSON: metadata.creationTimestamp: parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {R"({"metadata":{"creationTimestamp":"2021-02-30T00:00:00Z"}})",
       R"(decoding JSON: metadata.creationTimestamp: parsing time "2021-02-30T00:00:00Z": day out of range)"},
      {R"({"metadata":{"deletionTimestamp":"2021-01-01T00:00:00+01:00x"}})",
       R"(decoding JSON: metadata.deletionTimestamp: parsing time "2021-01-01T00:00:00+01:00x": extra text: "x")"},
      {R"({"metadata":{"creationTimestamp":1609459200}})",
       "decoding JSON: metadata.creationTimestamp: expected string, got number"},
      {R"({"metadata":{"managedFields":[{"time":"2021-06-01"}]}})",
       R"(decoding JSON: metadata.managedFields[0].time: parsing time "2021-06-01" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
  };
  for (const auto& c : cases) {
    // Decoded as a whole Function, so that the path in the error has to start at metadata and not
    // at the member itself.
    auto f = DecodeJson<v1::Function>(c.text);
    ASSERT_FALSE(f) << c.text;
    EXPECT_EQ(f.error().text(), c.error);
  }
}

// Writes back what was read as a CPU limit, given either as a bare JSON number or as a string; the
// written form is a string in both cases.
TEST(ValueJson, QuantitiesAreWrittenCanonically) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The number is brought to the largest suffix that leaves it whole: 0.5 becomes 500m, and 1.5Gi
  // becomes 1536Mi as 1.5 * 1024 = 1536. Exponent forms stay exponents, in steps of three, so
  // 1e400 turns into 10e399. White space around the text is dropped, including the non-ASCII
  // U+00A0 and U+3000 of the 2Gi row, and null reads as zero.
  const Case cases[] = {
      {"0.5", R"("500m")"},
      {R"("0.5")", R"("500m")"},
      {R"("1000m")", R"("1")"},
      {R"("1e3")", R"("1e3")"},
      {"1e3", R"("1e3")"},
      {R"("1024Ki")", R"("1Mi")"},
      {R"("1.5Gi")", R"("1536Mi")"},
      {"1", R"("1")"},
      {"-1", R"("-1")"},
      {"1E+3", R"("1E+3")"},
      {"1e400", R"("10e399")"},
      {R"(" 100m ")", R"("100m")"},
      {"\"\xc2\xa0"
       "2Gi\xe3\x80\x80\"",
       R"("2Gi")"},
      {"null", R"("0")"},
      {R"("100m")", R"("100m")"},
      {R"("128974848")", R"("128974848")"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"spec":{"resources":{"limits":{"cpu":)") + c.in + "}}}}";
    auto f = DecodeJson<v1::Function>(text);
    ASSERT_TRUE(f) << c.in << ": " << f.error().text();
    // Encodes just the resources, so the expected text holds nothing but the one limit.
    const std::string written = EncodeJson(f->Spec.Resources);
    EXPECT_EQ(written, std::string(R"({"limits":{"cpu":)") + c.out + "}}") << c.in;
  }
  auto r = DecodeJson<ResourceRequirements>(R"({"limits":{"cpu":"250m","memory":"1.5Gi"},"requests":{"cpu":0.1}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Limits->at("cpu").MilliValue(), 250);
  // 1.5Gi is 1.5 * 1073741824 = 1610612736 bytes, a whole number although the text has a fraction.
  EXPECT_EQ(r->Limits->at("memory").Value(), 1610612736);
  // Compares by amount, not by text: the bare number 0.1 is 100m, less than 250m.
  EXPECT_TRUE(r->Requests->at("cpu") < r->Limits->at("cpu"));
}

TEST(ValueJson, BadQuantitiesNameTheMember) {
  // Part of the error's wording rather than the full rule for what is accepted: "1K" matches the
  // expression and is still refused, for its suffix.
  const std::string regex =
      "quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
  struct Case {
    const char* value;
    std::string error;
  };
  const Case cases[] = {
      {R"("1K")", R"(parsing quantity "1K": unable to parse quantity's suffix)"},
      {R"("abc")", R"(parsing quantity "abc": )" + regex},
      {R"("1.2.3")", R"(parsing quantity "1.2.3": )" + regex},
      {R"("")", R"(parsing quantity "": )" + regex},
      {R"("   ")", R"(parsing quantity "": )" + regex},
      {R"("\u0031")", R"(parsing quantity "\u0031": )" + regex},
      {R"("Pi")", R"(parsing quantity "Pi": unable to parse numeric part of quantity)"},
      {"true", "expected string or number, got boolean"},
      {"{}", "expected string or number, got object"},
      {"01", "Problem while parsing a number"},
      {"-", "Problem while parsing a number"},
  };
  for (const auto& c : cases) {
    // The value sits inside a list item and a map, so the path must carry both the index,
    // items[0], and the map key, memory.
    const std::string text = std::string(R"({"items":[{"spec":{"resources":{"requests":{"memory":)") + c.value +
                             "}}}}]}";
    auto l = DecodeJson<v1::FunctionList>(text);
    ASSERT_FALSE(l) << c.value;
    EXPECT_EQ(l.error().text(), "decoding JSON: items[0].spec.resources.requests.memory: " + c.error) << c.value;
  }
  // A quantity that is a plain member and not a map value gets the same message, with the member's
  // name as its path.
  auto div = DecodeJson<ResourceFieldSelector>(R"({"resource":"limits.cpu","divisor":"1x"})");
  ASSERT_FALSE(div);
  EXPECT_EQ(div.error().text(), R"(decoding JSON: divisor: parsing quantity "1x": )" + regex);
}

// Texts read again and again within one list (and across lists on one thread) read as they
// do the first time: the same text, texts that only share a prefix or a length, more distinct
// texts than a reader might keep at once, and a bad text after good ones like it.
TEST(ValueJson, RepeatedValuesReadAsTheirText) {
  // The order matters. 100m returns right away, after a few others, and again after the run from 2
  // to 9. 1, 10 and 100 share a prefix, 1Gi and 1Mi share a length, and 1e3 and 1E3 differ in case
  // alone. The long ones are 15 and 16 digits, the second being the first with one digit added.
  const std::vector<std::string> quantities = {"100m",
                                               "100m",
                                               "1",
                                               "10",
                                               "1",
                                               "100",
                                               "1000m",
                                               "100m",
                                               "1Gi",
                                               "1Mi",
                                               "1Gi",
                                               "1024Ki",
                                               "2",
                                               "3",
                                               "4",
                                               "5",
                                               "6",
                                               "7",
                                               "8",
                                               "9",
                                               "100m",
                                               "1",
                                               "0.5",
                                               "500m",
                                               "1e3",
                                               "1E3",
                                               "1e3",
                                               " 1 ",
                                               "1",
                                               "123456789012345",
                                               "123456789012345",
                                               "1234567890123456",
                                               "1234567890123456",
                                               "0"};
  std::string items;
  for (size_t i = 0; i < quantities.size(); ++i) {
    if (i > 0) items += ',';
    items += R"({"spec":{"resources":{"limits":{"cpu":")" + quantities[i] + R"("}}}})";
  }
  // The second pass reads the same list on the same thread, so anything a reader kept from the
  // first pass, including its last texts, is there when the first items are read again.
  for (int pass = 0; pass < 2; ++pass) {
    auto l = DecodeJson<v1::FunctionList>(R"({"items":[)" + items + "]}");
    ASSERT_TRUE(l) << l.error().text();
    ASSERT_EQ(l->Items->size(), quantities.size());
    for (size_t i = 0; i < quantities.size(); ++i) {
      // Decoding drops the white space around " 1 ", so the value to compare with is parsed from
      // "1".
      const auto want = Quantity::Parse(quantities[i] == " 1 " ? "1" : quantities[i]);
      ASSERT_TRUE(want) << quantities[i];
      const Quantity& got = (*l->Items)[i].Spec.Resources.Limits->at("cpu");
      // The amount alone would miss a mix-up: 1000m and 1 both give a MilliValue of 1000, as do
      // 1e3 and 1E3 with each other. The text and the format are compared as well.
      EXPECT_EQ(got.String(), want->String()) << quantities[i];
      EXPECT_EQ(got.Format(), want->Format()) << quantities[i];
      EXPECT_EQ(got.MilliValue(), want->MilliValue()) << quantities[i];
    }
  }
  // 100K has the length of 100m and differs in its last character, so a reader that matched on
  // less than the whole text would accept it. Being appended after the good items, it has the
  // index quantities.size().
  auto bad = DecodeJson<v1::FunctionList>(R"({"items":[)" + items +
                                          R"(,{"spec":{"resources":{"limits":{"cpu":"100K"}}}}]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "decoding JSON: items[" + std::to_string(quantities.size()) +
                R"(].spec.resources.limits.cpu: parsing quantity "100K": unable to parse quantity's suffix)");

  // Neighbours differ by one second, by a fraction, or by nothing but the offset: 12:00:00+02:00
  // is the same instant as 10:00:00Z. The 22-digit fraction comes twice in a row and is then
  // followed by the plain text again.
  const std::vector<std::string> times = {"2021-06-01T10:00:00Z",
                                          "2021-06-01T10:00:00Z",
                                          "2021-06-01T10:00:01Z",
                                          "2021-06-01T10:00:00Z",
                                          "2021-06-01T10:00:00.5Z",
                                          "2021-06-01T10:00:00Z",
                                          "2021-06-01T12:00:00+02:00",
                                          "2021-06-01T10:00:00Z",
                                          "2021-02-28T00:00:00Z",
                                          "2021-06-01T10:00:00.1234567890123456789012Z",
                                          "2021-06-01T10:00:00.1234567890123456789012Z",
                                          "2021-06-01T10:00:00Z"};
  for (const std::string& t : times) {
    // The same text stands in two members of one document, so its second reading follows directly
    // after the first.
    auto m = DecodeJson<ObjectMeta>(R"({"creationTimestamp":")" + t + R"(","managedFields":[{"time":")" + t +
                                    R"("}]})");
    ASSERT_TRUE(m) << t << ": " << m.error().text();
    // Parsed straight from the text, without the JSON reader, so a value wrongly reused by the
    // decoder can't also slip into the expectation.
    const Time want = Time::MustParse(t);
    EXPECT_EQ(m->CreationTimestamp, want) << t;
    EXPECT_EQ((*m->ManagedFields)[0].Time, want) << t;
  }
  // Differs from the good 2021-02-28 above in the last two digits of the date, so the day must be
  // checked against its month even after a like text was accepted.
  auto day = DecodeJson<ObjectMeta>(R"({"creationTimestamp":"2021-02-30T00:00:00Z"})");
  ASSERT_FALSE(day);
  EXPECT_EQ(day.error().text(),
            R"(decoding JSON: creationTimestamp: parsing time "2021-02-30T00:00:00Z": day out of range)");
}

TEST(ValueJson, ManagedFieldsAreWrittenCompactAndEscaped) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({ "f:a" : { "k:{\"x\":\"<&>\"}" : {} } ,
           "f:b" : [ 1 , 2.5e3 , true , null ] })",
       R"({"f:a":{"k:{\"x\":\"\u003c\u0026\u003e\"}":{}},"f:b":[1,2.5e3,true,null]})"},
      // Escapes already there are kept as they are; U+2028 and U+2029 are escaped.
      {R"({"f:\u0041\/" : "a\tb\"<"})", R"({"f:\u0041\/":"a\tb\"\u003c"})"},
      {"{\"x\":\"\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\"}", R"({"x":"\u2028\u2029)"
                                                       "\xc3\xa9\"}"},
      {"\"<s p a c e>\"", R"("\u003cs p a c e\u003e")"},
      {"1e400", "1e400"},
      {"[ ]", "[]"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"manager":"m","fieldsType":"FieldsV1","fieldsV1":)") + c.in + "}";
    auto e = DecodeJson<ManagedFieldsEntry>(text);
    ASSERT_TRUE(e) << c.in << ": " << e.error().text();
    // The members around the set must come out unchanged too, so the whole entry is compared and
    // not just the set.
    EXPECT_EQ(EncodeJson(*e), std::string(R"({"manager":"m","fieldsType":"FieldsV1","fieldsV1":)") + c.out + "}")
        << c.in;
  }
  // Set in code with white space, written compact all the same.
  ManagedFieldsEntry set{.Manager = "m", .FieldsV1 = FieldsV1{R"({ "f:spec" : { "f:x" : { } } })"}};
  // This value never went through the decoder, so the compacting has to happen on writing. The
  // unset fieldsType and time are left out.
  EXPECT_EQ(EncodeJson(set), R"({"manager":"m","fieldsV1":{"f:spec":{"f:x":{}}}})");
}

TEST(ValueJson, UnknownKeysTakeAnyNumber) {
  // Unknown keys appear at the top level, in metadata and in spec, and inside an array and an
  // object. Their numbers go far beyond the range of a double, 1e400 for one, so reading them as
  // doubles would reject a document whose known members are fine.
  auto f = DecodeJson<v1::Function>(
      R"({"x":1e400,"metadata":{"name":"a","y":[1e400,-1e-400,123456789012345678901234567890,-0.0e-0]},)"
      R"("z":{"w":1E+999999},"spec":{"q":-1e400}})");
  ASSERT_TRUE(f) << f.error().text();
  // The known member next to the unknown ones must still be read, so skipping a value has to stop
  // exactly at its end.
  EXPECT_EQ(f->Metadata.Name, "a");

  // Still only valid JSON numbers.
  for (const char* bad : {"01", "1.", ".5", "-", "1e", "1e+", "+1", "0x1", "1.5.5", "Infinity", "NaN"}) {
    // The bad number comes after a good metadata object, under a key no member takes, so the
    // failure can only come from checking the value that is skipped.
    const std::string text = std::string(R"({"metadata":{"name":"a"},"x":)") + bad + "}";
    auto r = DecodeJson<v1::Function>(text);
    EXPECT_FALSE(r) << bad;
  }
  // The fault lies two levels down and after a good element, so the check must go through the
  // whole skipped value and not just its start.
  auto deep = DecodeJson<v1::Function>(R"({"x":{"y":[1,01]}})");
  EXPECT_FALSE(deep);
}

}  // namespace
}  // namespace vantrell::k8s
