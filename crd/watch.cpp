/*
 * Runs a watch request on its own thread and hands the events to a reader through a bounded queue.
 * Open starts the thread and waits until the stream opens or ends; Run passes each received value
 * to Deliver, which decodes and queues it, and Next takes events out in order. One mutex guards
 * the queue and flags, and both sides wait on one condition variable.
 */
#include "crd/watch.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vantrell::crd {

Expected<std::unique_ptr<WatchConnection>> WatchConnection::Open(std::shared_ptr<k8s::RESTClient> client,
                                                                 k8s::Request request) {
  std::unique_ptr<WatchConnection> w(new WatchConnection());
  w->client_ = std::move(client);
  w->thread_ = std::thread([conn = w.get(), request = std::move(request)]() mutable { conn->Run(std::move(request)); });
  std::unique_lock lock(w->mu_);
  w->cv_.wait(lock, [&] { return w->opened_ || w->finished_; });
  if (!w->opened_ && w->error_) {
    Error e = *w->error_;
    // Stop takes this mutex and joins the thread, so the lock must be released first.
    lock.unlock();
    w->Stop();
    return Fail(std::move(e));
  }
  return w;
}

WatchConnection::~WatchConnection() { Stop(); }

void WatchConnection::Run(k8s::Request request) {
  const k8s::OpenSink on_open = [this] {
    std::lock_guard lock(mu_);
    opened_ = true;
    cv_.notify_all();
  };
  auto result = request.Watch([this](std::string_view value) { return Deliver(value); }, &cancel_, &on_open);
  std::lock_guard lock(mu_);
  finished_ = true;
  // An error set by Deliver is kept as the first cause; a failure after Stop is dropped, since
  // cancelling may cause it.
  if (!result && !stopped_ && !error_) error_ = std::move(result.error());
  cv_.notify_all();
}

bool WatchConnection::Deliver(std::string_view value) {
  auto event = support::DecodeJson<k8s::WatchEvent>(value);
  std::unique_lock lock(mu_);
  if (!event) {
    error_ = std::move(event.error());
    cv_.notify_all();
    return false;
  }
  // An event of a type no watcher knows ends the watch: its object cannot be trusted to mean
  // any of the known ones.
  static constexpr std::string_view kKnown[] = {k8s::WatchAdded, k8s::WatchModified, k8s::WatchDeleted,
                                                k8s::WatchBookmark, k8s::WatchError};
  if (std::find(std::begin(kKnown), std::end(kKnown), event->Type) == std::end(kKnown)) {
    error_ = Error("unable to decode an event from the watch stream: got invalid watch event type: " + event->Type);
    cv_.notify_all();
    return false;
  }
  // A full queue blocks the receiving thread until Next takes an event or Stop is called.
  cv_.wait(lock, [&] { return stopped_ || queue_.size() < kQueueLimit; });
  if (stopped_) return false;
  queue_.push_back(std::move(*event));
  cv_.notify_all();
  return true;
}

Expected<std::optional<k8s::WatchEvent>> WatchConnection::Next() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stopped_ || finished_ || error_ || !queue_.empty(); });
  if (stopped_) return std::optional<k8s::WatchEvent>{};
  // Queued events go out before a stored error, so the reader gets everything that arrived ahead
  // of the failure.
  if (!queue_.empty()) {
    k8s::WatchEvent event = std::move(queue_.front());
    queue_.pop_front();
    cv_.notify_all();
    return std::optional<k8s::WatchEvent>(std::move(event));
  }
  if (error_) return Fail(*error_);
  return std::optional<k8s::WatchEvent>{};  // the server ended the stream
}

void WatchConnection::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  // Must precede the join: stopped_ frees a Deliver waiting for room, this flag the request
  // itself.
  cancel_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantrell::crd
