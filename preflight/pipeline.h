// Checking objects on a few threads while the reader reads on. The reader hands each object in
// (its text is copied into the batch being filled); workers check whole batches; the results
// are booked into the report on the reader's own thread, in reading order, so the report (and
// every lookup the live check makes while booking) is the one a check on one thread makes.
//
// Memory is bounded: at most 2 x jobs batches are between the reader and the booking, and one
// more is being filled, each holding at most kBatchBytes of text, or one object of at most
// kLargeObject; an object larger than that is checked on the reader's thread once everything
// before it is booked, so a worker never parses more than kLargeObject at once. Read-ahead text
// thus stays below (2 x jobs + 1) x kLargeObject ((2 x jobs + 1) x kBatchBytes for objects of
// ordinary size).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "preflight/check.h"

namespace vantrell::preflight {

// The number of CPUs this process may run on, at most kMaxDefaultJobs (a manifest check gains
// little beyond that: the reader feeds about eight checking threads), at least 1.
inline constexpr unsigned kMaxDefaultJobs = 8;
unsigned DefaultJobs();

class CheckPipeline {
 public:
  static constexpr size_t kBatchBytes = size_t{64} << 10;
  static constexpr size_t kMaxBatchObjects = 256;
  static constexpr size_t kLargeObject = size_t{1} << 20;

  // `jobs` threads check (0: DefaultJobs()); 1: every object is checked on the calling thread as
  // it comes, and no thread is started. `settings`, `report` and `index` must outlive the
  // pipeline; only the thread that calls Check, Add and Drain touches `report` and `index`.
  CheckPipeline(unsigned jobs, const CheckSettings& settings, Report& report, ReferenceIndex& index);
  // Stops the workers; what was not drained is dropped.
  ~CheckPipeline();
  CheckPipeline(const CheckPipeline&) = delete;
  CheckPipeline& operator=(const CheckPipeline&) = delete;

  // Checks the object (JSON text, valid only during the call) found at `where`.
  void Check(std::string_view json, const ObjectKey& where, const ListType& list = {});
  // A finding of the reading itself (a fault of a file's text), booked in its place among the
  // objects.
  void Add(const ObjectKey& key, Finding finding);
  // Returns once everything handed in is booked. An exception a check threw is thrown here.
  void Drain();

  unsigned jobs() const { return jobs_; }

 private:
  struct Item {
    size_t offset = 0, size = 0;  // of the text in Batch::text
    ObjectKey where;
    ListType list;
    bool ready = false;  // a reading fault: `result` is already made
    ObjectResult result;
  };
  struct Batch {
    std::string text;
    std::vector<Item> items;
    std::exception_ptr error;
    bool done = false;  // checked (guarded by mu_)
  };

  Batch& Current();                // current_, started when there is none
  void Submit();                   // hands current_ to the workers, booking while the window is full
  void BookDone(std::unique_lock<std::mutex>& lock, bool wait_all);
  void WaitFront(std::unique_lock<std::mutex>& lock);  // until in_flight_.front() is done
  void Work();

  const unsigned jobs_;
  const CheckSettings& settings_;
  Report& report_;
  ReferenceIndex& index_;
  const bool collect_;  // index_.collect, read by the workers
  std::unique_ptr<Batch> current_;  // being filled by the reader

  std::mutex mu_;
  std::condition_variable work_ready_;  // workers wait for pending_
  std::condition_variable front_done_;  // the reader waits for in_flight_.front()
  std::deque<std::unique_ptr<Batch>> in_flight_;  // handed in, not yet booked, in reading order
  std::deque<Batch*> pending_;                    // handed in, not yet taken by a worker
  bool stop_ = false;
  bool reader_waiting_ = false;
  unsigned waiting_ = 0;  // workers asleep for want of a batch
  std::vector<std::thread> workers_;
};

}  // namespace vantrell::preflight
