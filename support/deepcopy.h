// The one deep copy of every record. Records are plain aggregates of strings, integers,
// std::optional, std::vector and std::map, so copy construction already copies every member
// into storage of its own; these templates give that copy the names the resource model uses.
//
// Allocation is exact: a copy-constructed vector or string holds exactly the source's
// elements, a map exactly the source's entries. Absent stays absent and present-but-empty
// stays present-but-empty, because std::optional copies its engaged state.
#pragma once

#include <memory>
#include <optional>

namespace vantrell::support {

// Overwrites every member of `out` with a copy of the same member of `in`; afterwards the two
// share no storage. `out` is rebuilt rather than assigned into, so that its lists do not keep
// the capacity they had before.
template <class T>
void DeepCopyInto(const T& in, T& out) {
  if (&in == &out) return;
  out = T(in);
}

// A new record equal to `in` that shares no storage with it.
template <class T>
T DeepCopy(const T& in) {
  return T(in);
}

// Absent in, absent out.
template <class T>
std::optional<T> DeepCopy(const std::optional<T>& in) {
  return in;
}

// A null record copies to null.
template <class T>
std::unique_ptr<T> DeepCopy(const T* in) {
  return in ? std::make_unique<T>(*in) : nullptr;
}

}  // namespace vantrell::support
