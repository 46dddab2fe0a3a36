// Reading the items of a streamed list on a few threads while the caller goes on finding them
// (the list splitter) and receiving the rest, each item handed back on the caller's thread in the
// list's order. What the caller sees is what one pass gives: the items before the first that
// fails, in order, then that item's error; nothing after it. Following a transfer's backlog,
// the items are read on the caller's thread while it keeps up with the transfer, and on the
// threads while it is behind (where it keeps up, threads only cost CPU and memory).
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/json/fields.h"

namespace vantrell::support {

// How many threads read the items of one streamed list (ListReadThreads::threads: 0 for the
// CPUs this process may run on less one, at most 4, and none below three CPUs, used once the
// calling thread falls behind the transfer; 1 for the calling thread alone; more for that many
// from the first item). 1 means the calling thread reads each item as it is found.
unsigned StreamedItemThreads();

template <class Item>
class OrderedItemReader {
 public:
  // Reads the item `text` (followed by kJsonPadding readable bytes) at `index` into `out`, which
  // may hold an earlier item. Called on several threads at once.
  using Read = std::function<Expected<void>(std::string_view text, size_t index, Item& out)>;
  // Takes an item that was read, on the caller's thread, in the list's order.
  using Visit = std::function<void(Item&)>;
  // Reads the items of `group` ("[", the items with "," between them, "]", then kJsonPadding
  // readable bytes; item j at spans[j], its offset and size in `group`) into out[0..count), each
  // as Read reads it and only where certain of it (Read decides, and words the errors): how many
  // from the first it read. Optional; with one, the items are read in groups, one parse each
  // (the parser and the reader then take turns in the instruction cache once per group, not
  // once per item), on the caller's thread and on the threads alike. Called on several threads
  // at once.
  using ReadGroup =
      std::function<size_t(std::string_view group, const std::pair<size_t, size_t>* spans, size_t count, Item* out)>;

  // Items are batched up to this many, or this many bytes of text.
  // Large enough that waking a thread is rare beside the reading (a few per megabyte).
  static constexpr size_t kBatchItems = 128;
  static constexpr size_t kBatchBytes = 128 * 1024;
  // Batches on their way per thread (their texts are memory).
  static constexpr size_t kInFlightPerThread = 2;
  // The caller is behind when this many of the transfer's blocks wait for it (all but one of
  // the 16 that may: the transfer has been waiting for the caller). A smaller backlog comes and
  // goes as the caller starts or loses the CPU for a while, and threads would only add CPU.
  static constexpr size_t kBehind = 15;
  // A group the caller reads ends after this many bytes of text, or this many items.
  static constexpr size_t kGroupBytes = 32 * 1024;
  static constexpr size_t kGroupItems = 64;

  OrderedItemReader(unsigned threads, Read read, Visit visit, ReadGroup read_group = nullptr)
      : threads_(threads), read_(std::move(read)), visit_(std::move(visit)), read_group_(std::move(read_group)) {}
  ~OrderedItemReader() { StopWorkers(); }

  // Reads items on the caller's thread until `waiting` (how many blocks of the transfer wait
  // for the caller; see k8s::ReceiveOverlapped) reaches kBehind, then on the threads until it
  // is back to none, and so on. Without it, items go to the threads from the first.
  void FollowBacklog(const std::atomic<size_t>* waiting) {
    waiting_ = waiting;
    inline_ = waiting != nullptr;
  }
  OrderedItemReader(const OrderedItemReader&) = delete;
  OrderedItemReader& operator=(const OrderedItemReader&) = delete;

  // An item as the splitter hands it out. False once an item has failed (error() says why): the
  // list is not wanted further.
  bool Add(std::string_view text, size_t index) {
    if (failed_) return false;
    if (threads_ < 2) return ReadHereInGroup(text, index);
    if (waiting_ != nullptr && (index % 16 == 0 || (!inline_ && !filling_))) {
      // A relaxed look at the backlog every few items (and between batches): on the threads
      // from when it grows to kBehind (once the group read here is visited), back on this
      // thread (once what is on the way is visited) when none is left.
      const size_t backlog = waiting_->load(std::memory_order_relaxed);
      if (inline_ && backlog >= kBehind) {
        if (!ReadGroupHere()) return false;
        inline_ = false;
      } else if (!inline_ && backlog == 0 && !filling_) {
        while (!failed_ && !order_.empty()) DeliverFront();
        if (failed_) return false;
        inline_ = true;
      }
    }
    if (inline_) return ReadHereInGroup(text, index);
    if (!filling_) filling_ = NewBatch(index);
    Batch& b = *filling_;
    if (b.used == 0 || b.groups[b.used - 1].closed()) {
      if (b.used == b.groups.size()) b.groups.emplace_back();
      b.groups[b.used++].Open(index);
    }
    Group& g = b.groups[b.used - 1];
    g.Add(text);
    if (g.Full()) g.Close();
    ++b.size;
    b.bytes += text.size();
    if (b.size >= kBatchItems || b.bytes >= kBatchBytes) Submit(true);
    return !failed_;
  }

  // After the last item: every item found is read and visited (or the first that fails).
  // False when one failed.
  bool Finish() {
    if (failed_ || !ReadGroupHere()) return false;
    // (A list too short to fill one batch is read here, as in one pass.)
    if (filling_) Submit(false);
    while (!failed_ && !order_.empty()) DeliverFront();
    return !failed_;
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  // Items as the caller found them, read with one parse where read_group_ is sure of them: "[",
  // the items with "," between them, "]", then kJsonPadding bytes (so that each item is followed
  // by readable bytes, as Read wants).
  struct Group {
    std::string text;
    std::vector<std::pair<size_t, size_t>> spans;  // each item's offset and size in `text`
    size_t first = 0;                              // the list index of its first item
    size_t length = 0;                             // the array's size in `text`, once closed

    bool closed() const { return length != 0; }

    void Open(size_t index) {
      if (text.capacity() < kGroupBytes + 16 * 1024) text.reserve(kGroupBytes + 16 * 1024);
      first = index;
      text.clear();  // (assign("[") draws a false -Wrestrict from GCC 12)
      text.push_back('[');
      spans.clear();
      length = 0;
    }
    void Add(std::string_view item) {
      spans.push_back({text.size(), item.size()});
      text.append(item);
      text.push_back(',');
    }
    bool Full() const { return text.size() >= kGroupBytes || spans.size() >= kGroupItems; }
    void Close() {
      text.back() = ']';
      length = text.size();
      text.append(kJsonPadding, '\0');
    }
  };

  struct Batch {
    std::vector<Group> groups;    // groups[0..used) hold the batch's items (kept from batch to batch)
    size_t used = 0;
    size_t size = 0;              // items
    size_t bytes = 0;             // their text
    std::vector<Item> items;      // where they are read (kept from batch to batch)
    size_t first = 0;             // the list index of the first item
    size_t read = 0;              // the items read well, from the first
    std::optional<Error> error;   // the item at `read` failed
    std::exception_ptr thrown;
    bool done = false;
  };

  // Reads the items of the closed group `g` into out[0..): what read_group_ is sure of, then
  // each of the rest as one pass reads it. How many from the first were read well; where fewer
  // than all, `error` says why the next failed.
  size_t ReadGroupItems(const Group& g, Item* out, std::optional<Error>& error) const {
    const size_t n = g.spans.size();
    const size_t sure = read_group_ ? std::min(n, read_group_(std::string_view(g.text.data(), g.length), g.spans.data(),
                                                              n, out))
                                    : 0;
    for (size_t i = sure; i < n; ++i) {
      const auto [at, size] = g.spans[i];
      auto ok = read_(std::string_view(g.text).substr(at, size), g.first + i, out[i]);
      if (!ok) {
        error = std::move(ok.error());
        return i;
      }
    }
    return n;
  }

  bool ReadHere(std::string_view text, size_t index) {
    auto ok = read_(text, index, here_);
    if (!ok) {
      error_ = std::move(ok.error());
      failed_ = true;
      return false;
    }
    visit_(here_);
    return true;
  }

  // An item for the caller's thread: read at once, or (with a ReadGroup) added to the group,
  // which is read when full.
  bool ReadHereInGroup(std::string_view text, size_t index) {
    if (!read_group_) return ReadHere(text, index);
    if (group_.spans.empty()) group_.Open(index);
    group_.Add(text);
    if (group_.Full()) return ReadGroupHere();
    return true;
  }

  // Reads and visits the group on the caller's thread. False once an item has failed.
  bool ReadGroupHere() {
    if (group_.spans.empty()) return !failed_;
    struct Emptied {
      std::vector<std::pair<size_t, size_t>>& spans;
      ~Emptied() { spans.clear(); }  // also where a reader or visitor throws
    } emptied{group_.spans};
    group_.Close();
    if (group_items_.size() < group_.spans.size()) group_items_.resize(group_.spans.size());
    std::optional<Error> error;
    const size_t read = ReadGroupItems(group_, group_items_.data(), error);
    for (size_t i = 0; i < read; ++i) visit_(group_items_[i]);
    if (error) {
      error_ = std::move(error);
      failed_ = true;
      return false;
    }
    return true;
  }

  std::unique_ptr<Batch> NewBatch(size_t first) {
    std::unique_ptr<Batch> b;
    {
      std::lock_guard lock(mu_);
      if (!spare_.empty()) {
        b = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!b) b = std::make_unique<Batch>();
    b->used = 0;
    b->size = 0;
    b->bytes = 0;
    b->first = first;
    b->read = 0;
    b->error.reset();
    b->thrown = nullptr;
    b->done = false;
    return b;
  }

  // Hands the filling batch on: to the threads (started when `start` and not yet there), or,
  // without any, read here.
  void Submit(bool start) {
    Batch& filled = *filling_;
    if (!filled.groups[filled.used - 1].closed()) filled.groups[filled.used - 1].Close();
    if (start && workers_.empty()) StartWorkers();
    if (workers_.empty()) {
      // No thread to be had: the batch is read here.
      ReadBatch(*filling_);
      filling_->done = true;
      std::lock_guard lock(mu_);
      order_.push_back(std::move(filling_));
    } else {
      bool wake = false;
      {
        std::lock_guard lock(mu_);
        queue_.push_back(filling_.get());
        order_.push_back(std::move(filling_));
        wake = idle_ > 0;
      }
      if (wake) work_.notify_one();
    }
    // Deliver what is ready; wait for the oldest while too many are on their way (their texts
    // are memory).
    while (!failed_ && !order_.empty()) {
      {
        std::lock_guard lock(mu_);
        if (!order_.front()->done && order_.size() <= kInFlightPerThread * std::max<size_t>(workers_.size(), 1)) break;
      }
      DeliverFront();
    }
  }

  void DeliverFront() {
    std::unique_ptr<Batch> b;
    {
      std::unique_lock lock(mu_);
      while (!order_.front()->done) {
        caller_waits_ = true;
        done_.wait(lock);
        caller_waits_ = false;
      }
      b = std::move(order_.front());
      order_.pop_front();
    }
    if (b->thrown) {
      failed_ = true;
      std::rethrow_exception(b->thrown);
    }
    for (size_t i = 0; i < b->read; ++i) visit_(b->items[i]);
    if (b->error) {
      error_ = std::move(b->error);
      failed_ = true;
      StopWorkers();  // what is queued after it is not wanted
      return;
    }
    std::lock_guard lock(mu_);
    spare_.push_back(std::move(b));
  }

  void StartWorkers() {
    for (unsigned t = 0; t < threads_; ++t) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: those there are do the work
      }
    }
  }

  void Work() {
    for (;;) {
      Batch* b;
      {
        std::unique_lock lock(mu_);
        while (!stop_ && queue_.empty()) {
          ++idle_;
          work_.wait(lock);
          --idle_;
        }
        if (stop_) return;
        b = queue_.front();
        queue_.pop_front();
      }
      ReadBatch(*b);
      bool wake = false;
      {
        std::lock_guard lock(mu_);
        b->done = true;
        wake = caller_waits_;
      }
      if (wake) done_.notify_one();
    }
  }

  void ReadBatch(Batch& b) {
    try {
      if (b.items.size() < b.size) b.items.resize(b.size);
      for (size_t g = 0; g < b.used; ++g) {
        const size_t read = ReadGroupItems(b.groups[g], b.items.data() + b.read, b.error);
        b.read += read;
        if (b.error) break;
      }
    } catch (...) {
      b.thrown = std::current_exception();
    }
  }

  void StopWorkers() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      queue_.clear();
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  unsigned threads_;
  const std::atomic<size_t>* waiting_ = nullptr;
  bool inline_ = false;  // reading on the caller's thread while it keeps up
  Read read_;
  Visit visit_;
  Item here_{};                 // the one item of a read on the caller's thread
  ReadGroup read_group_;
  Group group_;  // the group read on the caller's thread
  std::vector<Item> group_items_;
  bool failed_ = false;
  std::optional<Error> error_;
  std::unique_ptr<Batch> filling_;
  std::mutex mu_;
  std::condition_variable work_;  // workers wait here for a batch
  std::condition_variable done_;  // the caller waits here for the oldest batch
  std::deque<Batch*> queue_;                  // submitted, not yet taken by a worker
  std::deque<std::unique_ptr<Batch>> order_;  // submitted, not yet delivered, in the list's order
  std::vector<std::unique_ptr<Batch>> spare_;
  std::vector<std::thread> workers_;
  bool stop_ = false;
  unsigned idle_ = 0;          // workers waiting for a batch
  bool caller_waits_ = false;  // the caller waits for the oldest batch
};

}  // namespace vantrell::support
