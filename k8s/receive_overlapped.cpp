#include "k8s/receive_overlapped.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/json/fields.h"

namespace vantrell::k8s {

namespace {

// Body bytes on their way from the receiving thread to the decoding one, in blocks, with a
// bound on how many wait: memory stays a few blocks whatever the answer's size. The bound is
// some milliseconds of either thread's work, so that one thread losing the CPU for a while on
// a busy machine does not stop the other at once. A side that waits is woken only when there
// is something for it: the decoder at the next block, the receiver once half the waiting
// blocks are taken (not at each one), which saves a wake-up per block.
class BlockQueue {
 public:
  static constexpr size_t kBlock = 256 * 1024;
  static constexpr size_t kWaiting = 16;
  static constexpr size_t kSlack = 64 * 1024;

  // Receiver: adds bytes; false once the decoder has stopped.
  bool Append(std::string_view bytes) {
    // Sized once for a block and the last piece that fills it, the parser's room included.
    if (filling_.empty() && filling_.capacity() < kBlock + kSlack) filling_.reserve(kBlock + kSlack);
    filling_.append(bytes);
    if (filling_.size() < kBlock) return true;
    return Push();
  }
  // Receiver: no more bytes.
  void Close() {
    if (!filling_.empty()) Push();
    std::lock_guard lock(mu_);
    closed_ = true;
    if (decoder_waits_) ready_.notify_one();
  }
  // Decoder: the next block into `out` (whose storage is recycled); false when all are taken
  // and the receiver has closed.
  bool Pop(std::string& out, std::atomic<size_t>* waiting) {
    std::unique_lock lock(mu_);
    while (full_.empty() && !closed_) {
      decoder_waits_ = true;
      ready_.wait(lock);
      decoder_waits_ = false;
    }
    if (full_.empty()) return false;
    if (out.capacity() > 0) {
      out.clear();
      spare_.push_back(std::move(out));
    }
    out = std::move(full_.front());
    full_.pop_front();
    if (waiting) waiting->store(full_.size(), std::memory_order_relaxed);
    if (receiver_waits_ && full_.size() <= kWaiting / 2) room_.notify_one();
    return true;
  }
  // Decoder: takes nothing more; the receiver stops at its next bytes.
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (receiver_waits_) room_.notify_one();
  }

 private:
  bool Push() {
    // The room the decoder's parser reads past a block's end.
    if (filling_.capacity() < filling_.size() + support::kJsonPadding)
      filling_.reserve(filling_.size() + support::kJsonPadding);
    std::unique_lock lock(mu_);
    if (!stopped_ && full_.size() >= kWaiting) {
      receiver_waits_ = true;
      room_.wait(lock, [&] { return stopped_ || full_.size() <= kWaiting / 2; });
      receiver_waits_ = false;
    }
    if (stopped_) return false;
    full_.push_back(std::move(filling_));
    filling_.clear();
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
    if (decoder_waits_) ready_.notify_one();
    return true;
  }

  std::string filling_;  // the receiver's own
  std::mutex mu_;
  std::condition_variable ready_;  // the decoder waits here for a block
  std::condition_variable room_;   // the receiver waits here for room
  std::deque<std::string> full_;
  std::vector<std::string> spare_;
  bool decoder_waits_ = false;
  bool receiver_waits_ = false;
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace

Expected<void> ReceiveOverlapped(Request& request, const BodySink& sink, std::atomic<size_t>* waiting) {
  BlockQueue queue;
  Expected<void> received;
  // Set when the decoder stops: the receiver notices within a second even while no byte comes.
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    received = request.Receive([&](std::string_view bytes) { return queue.Append(bytes); }, &stop);
    queue.Close();
  });
  // Joined on every way out, a throwing sink included.
  struct Join {
    BlockQueue& queue;
    std::atomic<bool>& stop;
    std::thread& receiver;
    ~Join() {
      stop.store(true);
      queue.Stop();
      receiver.join();
    }
  } join{queue, stop, receiver};
  std::string block;
  while (queue.Pop(block, waiting)) {
    // What the sink stopped at comes first: a serial transfer would have ended there (the
    // receiver is stopped on the way out).
    if (!sink(block)) return {};
  }
  return received;
}

}  // namespace vantrell::k8s
