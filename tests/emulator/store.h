// The in-memory cluster: objects per resource type, one resource-version counter for every
// write (like etcd's revision), and a bounded history of change events that open watches read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/emulator/emulator.h"
#include "tests/emulator/resources.h"

namespace vantrell::emulator {

using ObjectPtr = std::shared_ptr<const Json>;

struct ChangeEvent {
  uint64_t resource_version = 0;
  std::string type;  // ADDED, MODIFIED, DELETED
  const ResourceType* resource = nullptr;
  ObjectPtr object;
};

// All member functions except Lock() expect the caller to hold the lock it returns, so that a
// handler's read-check-write is one atomic step.
class Store {
 public:
  std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex_); }

  ObjectPtr Find(const ResourceType& type, const std::string& ns, const std::string& name) const;
  // Objects of `type` in `ns` (empty: all namespaces), sorted by namespace, then name.
  std::vector<ObjectPtr> Items(const ResourceType& type, const std::string& ns) const;
  // Stores `object` under its metadata namespace/name with the next resource version set in
  // metadata.resourceVersion and its members in the server's order (Canonical), records an ADDED or MODIFIED event and wakes the watches.
  ObjectPtr Write(const ResourceType& type, Json object);
  // Removes the object, recording a DELETED event that carries a new resource version.
  void Erase(const ResourceType& type, const std::string& ns, const std::string& name);
  // Every object of every type, in table order.
  std::vector<std::pair<const ResourceType*, ObjectPtr>> All() const;

  uint64_t resource_version() const { return revision_; }
  // A custom resource is served while the CRD "<resource>.<group>" exists.
  bool Served(const ResourceType& type) const;

  // Events with a resource version above `after`. False when the history no longer reaches
  // back that far (the watch must then end with 410 Expired).
  bool EventsAfter(uint64_t after, std::vector<ChangeEvent>* out) const;
  uint64_t oldest_retained() const;

  // Blocks until a write, Shutdown() or the deadline; `lock` must hold the store's lock.
  template <class Clock, class Duration>
  void WaitForChange(std::unique_lock<std::mutex>& lock, std::chrono::time_point<Clock, Duration> deadline) const {
    changed_.wait_until(lock, deadline);
  }
  void Shutdown();
  bool shut_down() const { return shut_down_; }
  void Restart() { shut_down_ = false; }

 private:
  using Key = std::pair<std::string, std::string>;  // namespace, name
  static std::string TypeKey(const ResourceType& type) { return type.group + "/" + type.resource; }
  void Record(const char* type, const ResourceType& resource, ObjectPtr object);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::map<Key, ObjectPtr>> objects_;
  uint64_t revision_ = 1;
  std::deque<ChangeEvent> history_;
  bool shut_down_ = false;
};

}  // namespace vantrell::emulator
