// Reading the items of a large list on several threads. The list splitter finds the items (one
// fast pass over the text on the calling thread), the list less its items is read first, and
// then threads take the items in runs of a few dozen, each item read into its place by the
// same element read that a streamed list uses. Any fault anywhere gives up, and the caller reads
// the text again in one pass, so that the result and every error text are the one pass's.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "support/cpus.h"
#include "support/json/fields.h"
#include "support/json/list_splitter.h"
#include "support/json/ordered_items.h"

namespace vantrell::support {
namespace {

std::atomic<unsigned> g_threads{0};
std::atomic<size_t> g_min_bytes{ListReadThreads{}.min_bytes_per_thread};

constexpr unsigned kMostThreads = 8;
// A streamed list arrives at the wire's pace: a few readers keep up with it.
constexpr unsigned kMostStreamedThreads = 2;
constexpr size_t kItemsPerRun = 32;

unsigned ThreadsFor(size_t bytes) {
  unsigned threads = g_threads.load(std::memory_order_relaxed);
  if (threads == 0) threads = std::min(CpusAllowed(), kMostThreads);
  const size_t per_thread = std::max<size_t>(g_min_bytes.load(std::memory_order_relaxed), 1);
  return static_cast<unsigned>(std::min<size_t>(threads, bytes / per_thread));
}

// An item's text, where it lies in the list's text or in a copy of its own; kJsonPadding bytes
// after it are readable either way.
struct ItemText {
  const char* data;
  size_t size;
};

}  // namespace

void SetListReadThreads(ListReadThreads setting) {
  g_threads.store(setting.threads, std::memory_order_relaxed);
  g_min_bytes.store(setting.min_bytes_per_thread, std::memory_order_relaxed);
}

ListReadThreads GetListReadThreads() {
  return {g_threads.load(std::memory_order_relaxed), g_min_bytes.load(std::memory_order_relaxed)};
}

unsigned StreamedItemThreads() {
  const unsigned threads = g_threads.load(std::memory_order_relaxed);
  if (threads != 0) return threads;
  // The caller finds the items and another thread receives them: below three CPUs the readers
  // would only take turns with those two.
  const unsigned cpus = CpusAllowed();
  return cpus < 3 ? 1 : std::min(cpus - 1, kMostStreamedThreads);
}

namespace detail {

bool ReadListOnThreads(std::string_view json, bool padded, const ListReadOps& ops) {
  const unsigned threads = ThreadsFor(json.size());
  if (threads < 2 || json.size() < kJsonPadding) return false;

  // Find the items. Without padding after the text, all but its last kJsonPadding bytes are fed
  // as padded (the bytes after them are the text's own), so items are handed out where they lie
  // except near the end, which the splitter copies; such copies are kept here.
  JsonListSplitter splitter;
  std::vector<ItemText> items;
  std::deque<std::string> copies;
  const char* const begin = json.data();
  const char* const end = begin + json.size();
  const JsonListSplitter::ElementSink sink = [&](std::string_view e, size_t) {
    if (e.data() >= begin && e.data() + e.size() <= end) {
      items.push_back({e.data(), e.size()});
    } else {
      std::string& copy = copies.emplace_back();
      copy.reserve(e.size() + kJsonPadding);
      copy.assign(e);
      items.push_back({copy.data(), copy.size()});
    }
    return true;
  };
  const size_t head = padded ? json.size() : json.size() - kJsonPadding;
  bool ok = splitter.Feed(json.substr(0, head), sink, true);
  if (ok && head < json.size()) ok = splitter.Feed(json.substr(head), sink, false);
  splitter.Finish();
  // One array of items, whole and well separated; anything else is the one pass's to judge
  // (a repeated "items" keeps only its last array there).
  if (!ok || splitter.failed() || splitter.Arrays() != 1) return false;
  if (items.size() < 2 * kItemsPerRun) return false;
  if (!ops.rest(ops.ctx, splitter.Rest())) return false;
  ops.prepare(ops.ctx, items.size());

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex thrown_mutex;
  std::exception_ptr thrown;
  const size_t runs = (items.size() + kItemsPerRun - 1) / kItemsPerRun;
  auto work = [&] {
    try {
      for (;;) {
        const size_t run = next.fetch_add(1, std::memory_order_relaxed);
        if (run >= runs || failed.load(std::memory_order_relaxed)) return;
        const size_t last = std::min(items.size(), (run + 1) * kItemsPerRun);
        for (size_t i = run * kItemsPerRun; i < last; ++i) {
          if (!ops.item(ops.ctx, i, std::string_view(items[i].data, items[i].size), true)) {
            failed.store(true, std::memory_order_relaxed);
            return;
          }
        }
      }
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
      const std::lock_guard lock(thrown_mutex);
      if (!thrown) thrown = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those there are (and this one) do the work
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  if (thrown) std::rethrow_exception(thrown);
  return !failed.load();
}

}  // namespace detail
}  // namespace vantrell::support
