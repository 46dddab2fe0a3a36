// The streamed list's item reader on one thread, on several from the first item, and switching
// to several part-way when the transfer's backlog grows: the items are visited in the list's
// order, and a bad item ends the list with its error after exactly the items before it, as one
// pass gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json/ordered_items.h"

namespace vantrell::support {
namespace {

struct Item {
  size_t index = 0;
  std::string text;
};

struct Mode {
  std::string name;
  unsigned threads;
  bool follow_backlog;
  size_t behind_from;  // the item from which the backlog says the caller is behind (SIZE_MAX: never)
  size_t caught_up_from = SIZE_MAX;  // and from which it says the caller has caught up
  bool grouped = false;              // the caller reads the items it keeps up with in groups
};

// A group reader as the streamed list has one: sure of the items of "[item 0,item 1,...]" from
// the first up to one whose number ends in 4 or 9, or the bad one (which one pass reads).
size_t ReadSomeOfGroup(std::string_view group, const std::pair<size_t, size_t>* spans, size_t count, Item* out,
                       size_t bad) {
  EXPECT_EQ(group.front(), '[');
  EXPECT_EQ(group.back(), ']');
  const std::string_view whole = group;
  group = group.substr(1, group.size() - 2);
  size_t i = 0;
  for (; i < count && !group.empty(); ++i) {
    const size_t comma = std::min(group.find(','), group.size());
    const std::string_view text = group.substr(0, comma);
    EXPECT_EQ(whole.substr(spans[i].first, spans[i].second), text);
    const size_t index = std::stoul(std::string(text.substr(5)));
    if (index % 5 == 4 || index == bad) break;
    out[i].index = index;
    out[i].text.assign(text);
    group.remove_prefix(std::min(comma + 1, group.size()));
  }
  return i;
}

TEST(OrderedItems, VisitsInOrderAndStopsAtTheFirstBadItem) {
  const std::vector<Mode> modes = {
      {"OneThread", 1, false, SIZE_MAX},
      {"ThreadsFromTheFirst", 3, false, SIZE_MAX},
      {"KeepingUp", 3, true, SIZE_MAX},
      {"BehindFromTheStart", 3, true, 0},
      {"BehindPartWay", 3, true, 1000},
      {"BehindThenCaughtUpThenBehind", 3, true, 500, 1500},
      {"OneThreadInGroups", 1, false, SIZE_MAX, SIZE_MAX, true},
      {"KeepingUpInGroups", 3, true, SIZE_MAX, SIZE_MAX, true},
      {"InGroupsThenBehindThenCaughtUpThenBehind", 3, true, 500, 1500, true},
      {"ThreadsFromTheFirstInGroups", 3, false, SIZE_MAX, SIZE_MAX, true},
      {"InGroupsBehindFromTheStart", 3, true, 0, SIZE_MAX, true},
  };
  const size_t kItems = 3000;
  for (const Mode& mode : modes) {
    for (const size_t bad : {SIZE_MAX, size_t{0}, size_t{5}, size_t{999}, size_t{1000}, size_t{2999}}) {
      SCOPED_TRACE(mode.name + ", bad item " + (bad == SIZE_MAX ? "none" : std::to_string(bad)));
      std::atomic<size_t> waiting{mode.behind_from == 0 ? 16u : 0u};
      std::vector<size_t> visited;
      OrderedItemReader<Item> reader(
          mode.threads,
          [&](std::string_view text, size_t index, Item& out) -> Expected<void> {
            if (index == bad) return Fail("item " + std::to_string(index) + " is bad");
            out.index = index;
            out.text.assign(text);
            return {};
          },
          [&](Item& item) {
            EXPECT_EQ(item.text, "item " + std::to_string(item.index));
            visited.push_back(item.index);
          },
          mode.grouped
              ? OrderedItemReader<Item>::ReadGroup([&](std::string_view group, const std::pair<size_t, size_t>* spans,
                                                       size_t count, Item* out) {
                  return ReadSomeOfGroup(group, spans, count, out, bad);
                })
              : nullptr);
      if (mode.follow_backlog) reader.FollowBacklog(&waiting);
      bool ok = true;
      for (size_t i = 0; i < kItems && ok; ++i) {
        if (i == mode.behind_from) waiting = 16;
        if (i == mode.caught_up_from) waiting = 0;
        if (mode.caught_up_from != SIZE_MAX && i == mode.caught_up_from + 700) waiting = 16;
        std::string text = "item " + std::to_string(i);
        text.reserve(text.size() + kJsonPadding);
        ok = reader.Add(text, i);
      }
      ok = reader.Finish() && ok;
      std::vector<size_t> expected;
      for (size_t i = 0; i < std::min(bad, kItems); ++i) expected.push_back(i);
      EXPECT_EQ(visited, expected);
      EXPECT_EQ(ok, bad == SIZE_MAX);
      if (bad != SIZE_MAX) {
        ASSERT_TRUE(reader.error().has_value());
        EXPECT_EQ(reader.error()->text(), "item " + std::to_string(bad) + " is bad");
      }
    }
  }
}

// A visitor that throws ends the read with its exception, the threads stopped.
TEST(OrderedItems, AThrowingVisitorStopsTheThreads) {
  OrderedItemReader<Item> reader(
      3,
      [](std::string_view, size_t index, Item& out) -> Expected<void> {
        out.index = index;
        return {};
      },
      [](Item& item) {
        if (item.index == 700) throw std::runtime_error("visitor gave up");
      });
  EXPECT_THROW(
      {
        for (size_t i = 0; i < 3000; ++i) {
          std::string text = "{}";
          text.reserve(text.size() + kJsonPadding);
          reader.Add(text, i);
        }
        reader.Finish();
      },
      std::runtime_error);
}

}  // namespace
}  // namespace vantrell::support
