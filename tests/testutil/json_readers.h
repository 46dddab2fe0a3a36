// Every reader of one list item side by side: the whole decode (DecodeJsonElementInto), the
// exact reading under each policy (nothing stored, the kept members stored), the kept read as
// the streamed list makes it (quick source first), and the quick source alone under each
// policy. They must accept and refuse the same texts with the same error text, the quick
// source may only accept what the whole decode accepts and must then hold what it holds, and
// every kept read must hold the whole decode's kept members. Shared by the policy table
// (tests/crd/json_policies_test.cpp) and the kept_decode fuzz target.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "crd/function.h"
#include "support/json/encode.h"
#include "support/json/keep.h"
#include "tests/testutil/kept_function.h"

namespace vantrell::testutil {

// What a kept read must hold: the kept members of a function; of other kinds nothing is kept.
template <class T>
std::string KeptOf(const T& item) {
  if constexpr (std::is_same_v<T, v1::Function>) return KeptMembersOf(item);
  else return "";
}

// Items as the streamed list groups them: "[", the items with "," between them, "]", then the
// parser's room; each item's offset and size in the text.
struct ItemGroup {
  std::string text;
  size_t size = 0;  // without the room after it
  std::vector<std::pair<size_t, size_t>> spans;
  std::string_view view() const { return std::string_view(text.data(), size); }
};

inline ItemGroup GroupOf(const std::vector<std::string>& items) {
  ItemGroup g;
  g.text = "[";
  for (const std::string& item : items) {
    g.spans.push_back({g.text.size(), item.size()});
    g.text += item + ",";
  }
  if (items.empty()) g.text += "]";
  else g.text.back() = ']';
  g.size = g.text.size();
  g.text.append(support::kJsonPadding, '\0');
  return g;
}

// "" when every reader agrees on `text` (followed by kJsonPadding readable bytes), else what
// differs.
template <class T>
std::string ReadersDiffer(std::string_view text) {
  using namespace support::detail;
  const support::JsonPlace place{"items", 3, 2};
  T whole{};
  const auto full = support::DecodeJsonElementInto(text, whole, place, true);
  const std::string expected = full ? std::string() : full.error().text();
  const auto same = [&](const char* reader, const Expected<void>& got) -> std::string {
    const std::string text_got = got ? std::string() : got.error().text();
    if (text_got == expected) return "";
    return std::string(reader) + " gives \"" + text_got + "\" where the whole decode gives \"" + expected + "\"";
  };
  const auto kept_same = [&](const char* reader, const T& got) -> std::string {
    if (!full || KeptOf(got) == KeptOf(whole)) return "";
    return std::string(reader) + " keeps " + KeptOf(got) + " where the whole decode has " + KeptOf(whole);
  };
  // Records that held another item before, as a streamed list's records do.
  const auto earlier = [] {
    T r{};
    r.Metadata.Name = "earlier";
    r.Metadata.Namespace = "earlier";
    if constexpr (std::is_same_v<T, v1::Function>) {
      r.Spec.Secrets.emplace(1);
      r.Spec.Package.PackageRef.Namespace = "earlier";
    }
    return r;
  };

  if (auto d = same("the check (nothing stored)", ExactReadElement<CheckOnly, T>(text, nullptr, place, true));
      !d.empty())
    return d;
  T kept_exact = earlier();
  ClearKept<T>(kept_exact);
  if (auto d = same("the exact kept read", ExactReadElement<KeepSome<T>>(text, &kept_exact, place, true)); !d.empty())
    return d;
  if (auto d = kept_same("the exact kept read", kept_exact); !d.empty()) return d;
  T kept = earlier();
  if (auto d = same("KeepJsonElementInto", support::KeepJsonElementInto(text, kept, place, true)); !d.empty()) return d;
  if (auto d = kept_same("KeepJsonElementInto", kept); !d.empty()) return d;

  T quick_whole{};
  if (QuickReadElement<StoreAll, T>(text, quick_whole, true)) {
    if (!full) return "the quick whole read accepts what the whole decode refuses: " + expected;
    if (support::EncodeJson(quick_whole) != support::EncodeJson(whole))
      return "the quick whole read holds " + support::EncodeJson(quick_whole) + " where the whole decode holds " +
             support::EncodeJson(whole);
  }
  T unused{};
  if (QuickReadElement<CheckOnly, T>(text, unused, true) && !full)
    return "the quick check accepts what the whole decode refuses: " + expected;
  T quick_kept = earlier();
  if (QuickReadElement<KeepSome<T>, T>(text, quick_kept, true)) {
    if (!full) return "the quick kept read accepts what the whole decode refuses: " + expected;
    if (auto d = kept_same("the quick kept read", quick_kept); !d.empty()) return d;
  }
  // Within a group, as the streamed list reads the items it keeps up with: the item after
  // another, each into a record that held an earlier item.
  const ItemGroup group = GroupOf({"{\"metadata\":{\"name\":\"before\"}}", std::string(text)});
  T in_group[2] = {earlier(), earlier()};
  const size_t sure = support::KeepJsonElementsInto(group.view(), group.spans.data(), 2, in_group);
  if (std::is_same_v<T, v1::Function> && sure >= 1 && in_group[0].Metadata.Name != "before")
    return "the group read keeps the item before as " + in_group[0].Metadata.Name;
  if (sure == 2) {
    if (!full) return "the group read accepts what the whole decode refuses: " + expected;
    if (auto d = kept_same("the group read", in_group[1]); !d.empty()) return d;
  }
  return "";
}

}  // namespace vantrell::testutil
