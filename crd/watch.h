// Event streams of watches of the resource group, read by the caller one event at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "crd/codec.h"
#include "k8s/meta.h"
#include "k8s/rest.h"
#include "support/error.h"

namespace vantrell::crd {

// An open watch answer whose events arrive on a thread of its own (the watch holds its own
// connection, so the caller's client stays free for other requests meanwhile).
class WatchConnection {
 public:
  // Sends `request` as a watch through `client` (a client used by nothing else) and returns
  // once the answer is known: the open stream, or the error of a failed request or answer.
  static Expected<std::unique_ptr<WatchConnection>> Open(std::shared_ptr<k8s::RESTClient> client, k8s::Request request);

  ~WatchConnection();  // Stop()
  WatchConnection(const WatchConnection&) = delete;
  WatchConnection& operator=(const WatchConnection&) = delete;

  // Blocks until the next event, the end of the stream (nullopt) or its failure (the error,
  // returned again by every later call). After Stop() it returns nullopt.
  Expected<std::optional<k8s::WatchEvent>> Next();

  // Ends the stream and closes its connection; idempotent. Takes up to about a second when
  // the server is silent (the connection is checked for cancellation that often).
  void Stop();

 private:
  WatchConnection() = default;
  void Run(k8s::Request request);
  bool Deliver(std::string_view value);

  // Events decoded but not yet read; the reader paces the stream beyond this many.
  static constexpr size_t kQueueLimit = 256;

  std::shared_ptr<k8s::RESTClient> client_;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<k8s::WatchEvent> queue_;
  bool opened_ = false;
  bool finished_ = false;
  bool stopped_ = false;
  std::optional<Error> error_;
};

// One event of a watch of kind T. `Object` is the decoded object (empty kind and apiVersion)
// of an ADDED, MODIFIED, DELETED or BOOKMARK event; an ERROR event carries the server's
// Status in `Status` instead, and an empty `Object`.
template <class T>
struct WatchEventOf {
  std::string Type;
  T Object{};
  std::optional<k8s::Status> Status;
};

// The events of one watch of kind T, in the order the server sent them. Owned by the caller;
// destroying it stops the watch.
template <class T>
class WatchStream {
 public:
  explicit WatchStream(std::unique_ptr<WatchConnection> connection) : connection_(std::move(connection)) {}

  // Blocks until the next event. nullopt: the server ended the stream, or Stop() was called.
  // An error: the stream failed (connection lost, data that is not an event; later calls return
  // it again), or this event's object does not decode as T (or as a Status for ERROR).
  Expected<std::optional<WatchEventOf<T>>> Next() {
    auto raw = connection_->Next();
    if (!raw) return Fail(std::move(raw.error()));
    if (!*raw) return std::optional<WatchEventOf<T>>{};
    WatchEventOf<T> event;
    event.Type = std::move((*raw)->Type);
    if (event.Type == k8s::WatchError) {
      auto status = DecodeWire<k8s::Status>((*raw)->Object.Raw);
      if (!status) return Fail(std::move(status.error()));
      event.Status = std::move(*status);
    } else {
      auto object = DecodeWire<T>((*raw)->Object.Raw);
      if (!object) return Fail(std::move(object.error()));
      event.Object = std::move(*object);
    }
    return std::optional<WatchEventOf<T>>(std::move(event));
  }

  // Ends the watch; idempotent. Next() returns nullopt afterwards.
  void Stop() { connection_->Stop(); }

 private:
  std::unique_ptr<WatchConnection> connection_;
};

}  // namespace vantrell::crd
