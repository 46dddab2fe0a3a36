#include "preflight/pipeline.h"

#include <algorithm>
#include <utility>

#include "support/cpus.h"

namespace vantrell::preflight {

unsigned DefaultJobs() { return std::min(support::CpusAllowed(), kMaxDefaultJobs); }

CheckPipeline::CheckPipeline(unsigned jobs, const CheckSettings& settings, Report& report, ReferenceIndex& index)
    : jobs_(jobs != 0 ? jobs : DefaultJobs()),
      settings_(settings),
      report_(report),
      index_(index),
      collect_(index.collect) {
  if (jobs_ == 1) return;
  workers_.reserve(jobs_);
  for (unsigned i = 0; i < jobs_; ++i) workers_.emplace_back([this] { Work(); });
}

CheckPipeline::~CheckPipeline() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void CheckPipeline::Check(std::string_view json, const ObjectKey& where, const ListType& list) {
  if (jobs_ == 1) {
    CheckObject(json, where, settings_, report_, index_, list);
    return;
  }
  if (json.size() > kLargeObject) {
    Drain();
    CheckObject(json, where, settings_, report_, index_, list);
    return;
  }
  if (current_ && (current_->text.size() + json.size() > kBatchBytes || current_->items.size() >= kMaxBatchObjects))
    Submit();
  Batch& batch = Current();
  Item& item = batch.items.emplace_back();
  item.offset = batch.text.size();
  item.size = json.size();
  item.where = where;
  item.list = list;
  batch.text.append(json);
}

void CheckPipeline::Add(const ObjectKey& key, Finding finding) {
  if (jobs_ == 1) {
    report_.Add(key, std::move(finding));
    return;
  }
  Item& item = Current().items.emplace_back();
  item.ready = true;
  item.result.document = false;
  item.result.key = key;
  item.result.findings.push_back(std::move(finding));
}

CheckPipeline::Batch& CheckPipeline::Current() {
  if (!current_) {
    current_ = std::make_unique<Batch>();
    current_->text.reserve(kBatchBytes);
  }
  return *current_;
}

void CheckPipeline::Drain() {
  if (jobs_ == 1) return;
  if (current_) Submit();
  std::unique_lock lock(mu_);
  BookDone(lock, true);
}

void CheckPipeline::Submit() {
  std::unique_ptr<Batch> batch = std::move(current_);
  std::unique_lock lock(mu_);
  // The window: the reader reads at most this far ahead of the booking.
  while (in_flight_.size() >= 2 * size_t{jobs_}) {
    BookDone(lock, false);
    if (in_flight_.size() < 2 * size_t{jobs_}) break;
    WaitFront(lock);
  }
  pending_.push_back(batch.get());
  in_flight_.push_back(std::move(batch));
  // A worker is woken only when the batches waiting outnumber the workers awake: those take the
  // next batch without sleeping, and a wake-up costs the reader more than a batch's copy.
  const bool wake = waiting_ > 0 && pending_.size() > jobs_ - waiting_;
  lock.unlock();
  if (wake) work_ready_.notify_one();
  lock.lock();
  BookDone(lock, false);  // whatever is done already, so that findings and lookups keep up
}

// Books the done batches at the front of the window (all of them, waiting, with `wait_all`).
// The report is touched with the lock released: only this thread touches it.
void CheckPipeline::BookDone(std::unique_lock<std::mutex>& lock, bool wait_all) {
  while (!in_flight_.empty()) {
    if (!in_flight_.front()->done) {
      if (!wait_all) return;
      WaitFront(lock);
    }
    std::unique_ptr<Batch> batch = std::move(in_flight_.front());
    in_flight_.pop_front();
    lock.unlock();
    if (batch->error) std::rethrow_exception(batch->error);
    for (Item& item : batch->items) Book(std::move(item.result), report_, index_);
    batch.reset();
    lock.lock();
  }
}

void CheckPipeline::WaitFront(std::unique_lock<std::mutex>& lock) {
  reader_waiting_ = true;
  front_done_.wait(lock, [&] { return in_flight_.front()->done; });
  reader_waiting_ = false;
}

void CheckPipeline::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (!stop_ && pending_.empty()) {
      ++waiting_;
      work_ready_.wait(lock);
      --waiting_;
    }
    if (stop_) return;
    Batch* batch = pending_.front();
    pending_.pop_front();
    lock.unlock();
    try {
      for (Item& item : batch->items) {
        if (!item.ready)
          item.result = CheckObjectApart(std::string_view(batch->text).substr(item.offset, item.size), item.where,
                                         settings_, collect_, item.list);
      }
    } catch (...) {
      batch->error = std::current_exception();
    }
    std::string().swap(batch->text);  // the text is not needed for booking
    lock.lock();
    batch->done = true;
    if (reader_waiting_ && batch == in_flight_.front().get()) front_done_.notify_one();
  }
}

}  // namespace vantrell::preflight
