// Reading a large list's items on several threads: the list the one pass reads, or its error
// text, for every shape of text; the threaded read itself takes the well-formed lists and gives
// up on every fault (the one pass then words the error).
#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <utility>
#include <vector>

#include "pkg/apis/v1/types.h"
#include "support/json/encode.h"
#include "tests/testutil/list_read_threads.h"

namespace vantrell::v1 {
namespace {

using ReadThreads = testutil::ListReadThreadsFor;

// Threads for any list of a few hundred bytes or more.
constexpr support::ListReadThreads kThreaded{4, 256};
// A count of 1 keeps the whole list on the calling thread, which gives the reference result that
// the threaded read is compared with.
constexpr support::ListReadThreads kOnePass{1, 256};

// Values vary with i so that a lost, doubled or swapped item changes the list's JSON: item 10 is
// fn-10 in ns-3 (10 % 7), created on 2026-03-02 (1 + 10 % 9), with cpu 100m. `extra_metadata` is
// pasted raw inside the metadata object, right after labels, so it must begin with a comma and
// close its own brackets.
std::string Item(size_t i, const std::string& extra_metadata = "") {
  const std::string n = std::to_string(i);
  return R"({"apiVersion":"korvane.io/v1","kind":"Function","metadata":{"name":"fn-)" + n + R"(","namespace":"ns-)" +
         std::to_string(i % 7) + R"(","uid":"0f6c1f9e-5d3b-4a51-9d7e-)" + n + R"(","creationTimestamp":"2026-03-0)" +
         std::to_string(1 + i % 9) + R"(T10:00:00Z","labels":{"app":"shop","n":")" + n + R"("})" + extra_metadata +
         R"(},"spec":{"secrets":[{"namespace":"ns","name":"s-)" + n + R"("}],"resources":{"limits":{"cpu":")" +
         std::to_string(100 + i % 5) +
         R"(m","memory":"128Mi"}},"package":{"packageref":{"namespace":"ns","name":"pkg-)" + n + R"("}}}})";
}

// `count` items joined by `sep`; `at(i)` may replace item i.
template <class At>
std::string Items(size_t count, At at, const std::string& sep = ",") {
  // The separator goes before each item but the first, so nothing trails the last one and a count
  // of 0 gives an empty string.
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += sep;
    out += at(i);
  }
  return out;
}

std::string Items(size_t count) {
  return Items(count, [](size_t i) { return Item(i); });
}

// Both arguments are pasted in as raw JSON text and not checked, which lets a caller build a
// broken list: the TrailingComma case just passes items + ",".
std::string List(const std::string& items, const std::string& metadata = R"({"resourceVersion":"9"})") {
  return R"({"kind":"FunctionList","apiVersion":"korvane.io/v1","metadata":)" + metadata + R"(,"items":[)" + items +
         "]}";
}

struct Read {
  bool ok;
  std::string text;  // the list's JSON form, or the error's text
};

// Reads `text` as DecodeJson (a copy) and as DecodeJsonInPlace (where it lies) read it.
std::pair<Read, Read> ReadBothWays(const std::string& text) {
  std::pair<Read, Read> out;
  {
    // Each way of reading gets its own fresh list, so members left by the first read can't make
    // the second look right.
    FunctionList list;
    const auto r = support::DecodeJsonInto(text, list);
    out.first = r ? Read{true, support::EncodeJson(list)} : Read{false, r.error().text()};
  }
  {
    // The in-place read works on the caller's buffer, so it gets a private copy. reserve() sets
    // aside kJsonPadding bytes beyond the text without changing size(), so the document itself
    // stays as long as before.
    std::string body = text;
    body.reserve(text.size() + support::kJsonPadding);
    FunctionList list;
    const auto r = support::DecodeJsonInPlace(body, list);
    // The buffer must come back unchanged, on success and on failure alike. Comparing it with the
    // source text catches a read that leaves marks or unescaped strings behind.
    EXPECT_EQ(body, text);
    out.second = r ? Read{true, support::EncodeJson(list)} : Read{false, r.error().text()};
  }
  return out;
}

// Texts compared without printing lists of hundreds of items: where they first differ.
::testing::AssertionResult Same(const Read& got, const Read& want) {
  if (got.ok == want.ok && got.text == want.text) return ::testing::AssertionSuccess();
  // Stops at the first differing byte, or at the end of the shorter text when one is a prefix of
  // the other.
  size_t at = 0;
  while (at < got.text.size() && at < want.text.size() && got.text[at] == want.text[at]) ++at;
  // The excerpt starts 40 bytes before the difference, or at 0 near the start: a difference at
  // byte 100 shows bytes 60 to 179 of each text. As the start can't pass the end of either text,
  // substr() doesn't throw.
  const size_t from = at < 40 ? 0 : at - 40;
  return ::testing::AssertionFailure() << "ok " << got.ok << " against " << want.ok << ", first difference at byte "
                                       << at << ":\n  got  ..." << got.text.substr(from, 120) << "\n  want ..."
                                       << want.text.substr(from, 120);
}

// Calls the threaded read directly and returns whether it took the list. Through DecodeJson that
// would stay hidden, since a list it gives up on is read by the one pass with the same result.
bool TakenOnThreads(const std::string& text, bool padded) {
  ReadThreads threads(kThreaded);
  FunctionList list;
  if (!padded) return support::detail::ReadItemsListOnThreads(std::string_view(text), list, false);
  // For the padded form the extra bytes really exist, as zeros, but the view ends at text.size(),
  // so they are not part of the document. The flag tells the read that it may count on them.
  std::string body = text;
  body.append(support::kJsonPadding, '\0');
  return support::detail::ReadItemsListOnThreads(std::string_view(body.data(), text.size()), list, true);
}

// Three pairings occur in the table: taken and a list, a list but not taken, and neither. Taken
// without being a list would mean that the threaded read accepted a fault.
struct Case {
  std::string name;
  std::string text;
  bool taken;  // the threaded read takes it (else it gives up and the one pass reads it)
  bool ok;     // it is a list
};

std::vector<Case> Cases() {
  // An item is over 300 bytes long, so 200 of them far exceed the 4 * 256 bytes that kThreaded
  // asks for. Size is thus no reason to give up in the cases built from all of them.
  const size_t n = 200;
  const std::string items = Items(n);
  std::vector<Case> cases = {
      {"Plain", List(items), true, true},
      {"MetadataAfterItems",
       R"({"apiVersion":"korvane.io/v1","items":[)" + items + R"(],"kind":"FunctionList","metadata":{"continue":"c"}})",
       true, true},
      {"WhiteSpaceEverywhere",
       " \n{ \"metadata\" : { } , \"items\" : [ " +
           Items(
               n, [](size_t i) { return Item(i); }, " ,\n\t ") +
           " ] } \n",
       true, true},
      {"NullItemsAmong", List(Items(n, [](size_t i) { return i % 17 == 3 ? std::string("null") : Item(i); })), true,
       true},
      {"StringsWithBracketsAndEscapes",
       List(Items(n, [](size_t i) { return Item(i, R"(,"annotations":{"x":"]},[{\"\\ \u00e9 \\\"}{"})"); })), true,
       true},
      {"ItemsOfEveryLength",
       List(Items(n,
                  [](size_t i) {
                    // The filler runs from 0 to under 5000 bytes, except in item 99, which gets 99
                    // * 99 % 5000 + 200000 = 204801. Dividing such a list evenly by bytes can't
                    // also divide it evenly by items, and a cut may fall deep inside one long
                    // string.
                    return Item(i, R"(,"annotations":{"a":")" +
                                       std::string(i * i % 5000 + (i == 99 ? 200000 : 0), 'a') + "\"}");
                  })),
       true, true},
      {"UnknownMembers",
       R"({"extra":{"items":[1,2]},"items":[)" + Items(n, [](size_t i) { return Item(i, R"(,"zz":[{"q":1e400}])"); }) +
           "]}",
       true, true},
      // Well-formed, but for the one pass alone.
      {"RepeatedItemsKeepsTheLast", R"({"items":[)" + items + R"(],"items":[)" + Item(7) + "]}", false, true},
      {"EscapedKey", R"({"it\u0065ms":[)" + items + "]}", false, true},
      {"ItemsNull", R"({"items":null,"metadata":{"resourceVersion":")" + std::string(4096, '1') + "\"}}", false, true},
      {"FewItems", List(Items(3)), false, true},
      // Faults, wherever they lie.
      {"BadItemInTheMiddle",
       List(Items(n, [](size_t i) { return i == 57 ? std::string(R"({"spec":{"secrets":"x"}})") : Item(i); })), false,
       false},
      {"TwoBadItemsTheFirstCounts",
       List(Items(n,
                  [](size_t i) {
                    // Item 150 may well be reached by another thread before item 57 is, yet the
                    // error must be the one for item 57, the first in the text, as one pass
                    // reports it.
                    if (i == 150) return std::string(R"({"metadata":{"labels":{"a":1}}})");
                    if (i == 57) return std::string(R"({"spec":{"secrets":"x"}})");
                    return Item(i);
                  })),
       false, false},
      {"BadItemThenBadMetadata",
       R"({"items":[)" + Items(n, [](size_t i) { return i == 120 ? std::string("5") : Item(i); }) +
           R"(],"metadata":{"resourceVersion":5}})",
       false, false},
      {"BadMetadataThenBadItem",
       R"({"metadata":{"resourceVersion":5},"items":[)" +
           Items(n, [](size_t i) { return i == 120 ? std::string("5") : Item(i); }) + "]}",
       false, false},
      {"BadKindBeforeItems", R"({"kind":7,"items":[)" + items + "]}", false, false},
      {"BadUtf8InAnItem",
       List(Items(n, [](size_t i) { return i == 130 ? Item(i, ",\"annotations\":{\"a\":\"\xff\"}") : Item(i); })),
       false, false},
      {"IntegerOutOfRange",
       List(Items(n, [](size_t i) { return i == 66 ? Item(i, R"(,"generation":99999999999999999999)") : Item(i); })),
       false, false},
      {"TooDeepInAnItem",
       List(Items(n,
                  [](size_t i) {
                    // The 2000 opening brackets are all closed again, so the text is balanced and
                    // its depth is the one thing wrong with it.
                    return i == 80 ? Item(i, R"(,"deep":)" + std::string(2000, '[') + std::string(2000, ']')) : Item(i);
                  })),
       false, false},
      {"MissingComma", List(Items(n, [](size_t i) { return i == 100 ? Item(i) + Item(i) : Item(i); })), false, false},
      {"TrailingComma", List(items + ","), false, false},
      {"TruncatedInTheMiddle", List(items).substr(0, List(items).size() / 2), false, false},
      {"TruncatedInTheLastItem", List(items).substr(0, List(items).size() - 10), false, false},
      {"TrailingData", List(items) + " x", false, false},
      {"SecondDocument", List(items) + List(items), false, false},
  };
  return cases;
}

// Reads each case four times, as a copy and in place under both settings, and holds the other
// three results against the one-pass copy. That reference is itself checked against the table's
// `ok`, so two reads failing alike can't pass for a good list.
TEST(ThreadedListRead, ReadsWhatOnePassReadsOrFailsWithItsError) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::pair<Read, Read> one_pass, threaded;
    {
      // Each setting lives in its own block, so the one-pass setting has ended before the threaded
      // one begins.
      ReadThreads threads(kOnePass);
      one_pass = ReadBothWays(c.text);
    }
    {
      ReadThreads threads(kThreaded);
      threaded = ReadBothWays(c.text);
    }
    EXPECT_EQ(one_pass.first.ok, c.ok) << one_pass.first.text.substr(0, 300);
    EXPECT_TRUE(Same(one_pass.second, one_pass.first));
    EXPECT_TRUE(Same(threaded.first, one_pass.first));
    EXPECT_TRUE(Same(threaded.second, one_pass.first));
    // The threaded read takes every well-formed list it can and gives up on every fault.
    EXPECT_EQ(TakenOnThreads(c.text, false), c.taken);
    EXPECT_EQ(TakenOnThreads(c.text, true), c.taken);
  }
}

// The default reads a list of a few MB on one thread and a large one on several; either way the
// result is the one pass's.
TEST(ThreadedListRead, DefaultSettingThreadsLargeListsOnly) {
  // Taken before this test makes a ReadThreads object, so these are the values in force when no
  // test has set its own.
  const support::ListReadThreads defaults = support::GetListReadThreads();
  // A count of 0 doesn't switch threading off: the large list below is still taken on threads when
  // two CPUs are there.
  EXPECT_EQ(defaults.threads, 0u);
  EXPECT_EQ(defaults.min_bytes_per_thread, size_t{4} << 20);
  const std::string small = List(Items(200));
  FunctionList list;
  // 200 items come to well under 1 MB, less than a single thread's 4 MiB share.
  EXPECT_FALSE(support::detail::ReadItemsListOnThreads(std::string_view(small), list, false));
  const std::string large = List(Items(30000));
  // Guards the test's own input: at least two shares of 4 MiB are needed before a second thread
  // has work. Should Item() shrink, this fails here and not as a puzzling refusal below.
  ASSERT_GT(large.size(), size_t{8} << 20);
  cpu_set_t cpus;
  // A pid of 0 asks for the CPUs the calling thread may run on, which can be fewer than the
  // machine has. With just one, the direct check is skipped, while the comparison of results below
  // still runs.
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) >= 2) {
    EXPECT_TRUE(support::detail::ReadItemsListOnThreads(std::string_view(large), list, false));
  }
  const auto threaded = support::DecodeJson<FunctionList>(large);
  ASSERT_TRUE(threaded) << threaded.error().text();
  ASSERT_EQ(threaded->Items->size(), 30000u);
  // Stays in force to the end of the test, so the decode above ran with the default and the next
  // one runs on one thread.
  ReadThreads one(kOnePass);
  const auto one_pass = support::DecodeJson<FunctionList>(large);
  ASSERT_TRUE(one_pass);
  EXPECT_TRUE(Same({true, support::EncodeJson(*threaded)}, {true, support::EncodeJson(*one_pass)}));
}

}  // namespace
}  // namespace vantrell::v1
