// Reading a list answer item by item as it arrives (the typed clients' ListEach).
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "crd/codec.h"
#include "k8s/receive_overlapped.h"
#include "k8s/rest.h"
#include "support/error.h"
#include "support/json/list_splitter.h"
#include "support/json/ordered_items.h"

namespace vantrell::crd {

// Kept items the calling thread keeps up with are read a group at a time, where the quick
// reading is sure of them.
template <class KindT, bool kKept>
typename support::OrderedItemReader<KindT>::ReadGroup GroupReader() {
  if constexpr (kKept) {
    return [](std::string_view group, const std::pair<size_t, size_t>* spans, size_t count, KindT* out) {
      return support::KeepJsonElementsInto(group, spans, count, out);
    };
  } else {
    return nullptr;
  }
}

// Sends `request` and hands each item of the list answer to `visit`, in the list's order on the
// calling thread, as its bytes arrive (decoded into reused KindT records on this thread, or on a
// few threads once it falls behind the transfer; see support::StreamedItemThreads); returns the
// list's own members (Items absent). The errors are those the whole answer decoded as a ListT
// gives (the path of a bad item is "items[<i>]..."), the answer's classified error or the
// transfer's; after any of them the list is incomplete.
//
// `kKept`: each item keeps only the members support::JsonKeep<KindT, ...> names (see
// support::KeepJsonElementInto), read with the same checks and failing with the same errors;
// items the splitter did not take (an answer of an unusual shape) are whole.
template <class KindT, class ListT, bool kKept = false>
Expected<ListT> ReceiveList(k8s::Request& request, const std::function<void(KindT&)>& visit) {
  support::JsonListSplitter splitter("items");
  // Items are read as they are found (on a few threads once this one falls behind the transfer)
  // and visited here in the list's order.
  support::OrderedItemReader<KindT> items(
      support::StreamedItemThreads(),
      [](std::string_view text, size_t index, KindT& item) {
        // A list's items are two levels down: the list object, then its array. The splitter
        // hands them out with the parser's room after them.
        const support::JsonPlace place{"items", index, 2};
        if constexpr (kKept) {
          return support::KeepJsonElementInto(text, item, place, true);
        } else {
          item = KindT{};
          return support::DecodeJsonElementInto(text, item, place, true);
        }
      },
      visit, GroupReader<KindT, kKept>());
  const support::JsonListSplitter::ElementSink on_item = [&](std::string_view text, size_t index) {
    return items.Add(text, index);
  };
  // The threads read only once this thread falls behind the transfer (unless a number of
  // threads is set, as tests do to have them read every list).
  std::atomic<size_t> waiting{0};
  if (support::GetListReadThreads().threads == 0) items.FollowBacklog(&waiting);
  // Decoding overlaps with receiving: the item being decoded waits for no byte behind it.
  auto received = k8s::ReceiveOverlapped(
      request, [&](std::string_view bytes) { return splitter.Feed(bytes, on_item, true); }, &waiting);
  // The items found come before anything after them: one pass would have stopped at a bad one.
  if (!items.Finish()) return std::unexpected(*items.error());
  if (!received) return std::unexpected(std::move(received.error()));
  // Framing errors name the array, as the whole text's decode does.
  if (splitter.failed()) return Fail("decoding JSON: items: " + splitter.error());
  splitter.Finish();
  // The rest holds everything but the items; decoding it checks all of that, including that the
  // text is whole.
  auto list = DecodeWire<ListT>(splitter.Rest());
  if (!list) return list;
  // Items the splitter did not take (an answer of an unusual shape) come from the rest.
  if (list->Items) {
    for (KindT& kept : *list->Items) visit(kept);
    list->Items.reset();
  }
  return list;
}

}  // namespace vantrell::crd
