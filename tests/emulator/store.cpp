/*
 * Holds the current objects in nested maps, by type and then by namespace and name, next to a
 * bounded history of changes. Write and Erase each raise the one revision counter, stamp it into
 * the object and hand a snapshot to Record, which queues the event and wakes waiting watches.
 * Stored objects are immutable and shared, so a later write replaces the pointer and leaves
 * snapshots already handed out unchanged.
 */
#include "tests/emulator/store.h"

#include "tests/emulator/objects.h"

namespace vantrell::emulator {
namespace {

// Enough for every test and benchmark stream; older watch positions get 410 Expired.
constexpr size_t kHistoryLimit = 200000;

}  // namespace

ObjectPtr Store::Find(const ResourceType& type, const std::string& ns, const std::string& name) const {
  auto t = objects_.find(TypeKey(type));
  if (t == objects_.end()) return nullptr;
  auto o = t->second.find({type.namespaced ? ns : "", name});
  return o == t->second.end() ? nullptr : o->second;
}

// Cluster-scoped objects are keyed under the empty namespace, so a non-empty `ns` matches none of
// them.
std::vector<ObjectPtr> Store::Items(const ResourceType& type, const std::string& ns) const {
  std::vector<ObjectPtr> out;
  auto t = objects_.find(TypeKey(type));
  if (t == objects_.end()) return out;
  for (const auto& [key, object] : t->second)
    if (ns.empty() || key.first == ns) out.push_back(object);
  return out;
}

ObjectPtr Store::Write(const ResourceType& type, Json object) {
  ++revision_;
  object["metadata"]["resourceVersion"] = std::to_string(revision_);
  object = Canonical(type, object);
  Key key{type.namespaced ? MetaString(object, "namespace") : "", MetaString(object, "name")};
  auto& slot = objects_[TypeKey(type)][key];
  // operator[] leaves a null slot for a new key, which is what tells a creation from an update.
  const char* event = slot ? "MODIFIED" : "ADDED";
  slot = std::make_shared<const Json>(std::move(object));
  Record(event, type, slot);
  return slot;
}

void Store::Erase(const ResourceType& type, const std::string& ns, const std::string& name) {
  auto t = objects_.find(TypeKey(type));
  if (t == objects_.end()) return;
  auto o = t->second.find({type.namespaced ? ns : "", name});
  if (o == t->second.end()) return;
  ++revision_;
  // Readers may share the stored object, so the final version is stamped on a copy.
  Json last = *o->second;
  last["metadata"]["resourceVersion"] = std::to_string(revision_);
  t->second.erase(o);
  Record("DELETED", type, std::make_shared<const Json>(std::move(last)));
}

// Expects revision_ to be raised already. The event keeps a pointer to `resource`, which must
// outlive the history.
void Store::Record(const char* type, const ResourceType& resource, ObjectPtr object) {
  history_.push_back({revision_, type, &resource, std::move(object)});
  if (history_.size() > kHistoryLimit) history_.pop_front();
  changed_.notify_all();
}

std::vector<std::pair<const ResourceType*, ObjectPtr>> Store::All() const {
  std::vector<std::pair<const ResourceType*, ObjectPtr>> out;
  for (const ResourceType& type : ResourceTypes())
    for (ObjectPtr& o : Items(type, "")) out.emplace_back(&type, std::move(o));
  return out;
}

bool Store::Served(const ResourceType& type) const {
  return !type.custom || Find(CrdType(), "", type.crd_name()) != nullptr;
}

// Each revision step records one event, so with a front event at 5, position 4 can still be served
// but 3 cannot.
uint64_t Store::oldest_retained() const { return history_.empty() ? revision_ : history_.front().resource_version - 1; }

bool Store::EventsAfter(uint64_t after, std::vector<ChangeEvent>* out) const {
  if (after < oldest_retained()) return false;
  // History is ordered by resource version; find the first newer event from the back.
  auto it = history_.end();
  while (it != history_.begin() && std::prev(it)->resource_version > after) --it;
  // With events 5, 6 and 7, `after` 5 appends 6 and 7; `after` 7 appends nothing and still
  // succeeds.
  out->insert(out->end(), it, history_.end());
  return true;
}

void Store::Shutdown() {
  shut_down_ = true;
  changed_.notify_all();
}

}  // namespace vantrell::emulator
