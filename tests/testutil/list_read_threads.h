// Sets how many threads read the items of a large list for one scope, and puts the process-wide
// setting back after it.
#pragma once

#include "support/json/fields.h"

namespace vantrell::testutil {

class ListReadThreadsFor {
 public:
  explicit ListReadThreadsFor(support::ListReadThreads setting) : saved_(support::GetListReadThreads()) {
    support::SetListReadThreads(setting);
  }
  ~ListReadThreadsFor() { support::SetListReadThreads(saved_); }
  ListReadThreadsFor(const ListReadThreadsFor&) = delete;
  ListReadThreadsFor& operator=(const ListReadThreadsFor&) = delete;

 private:
  support::ListReadThreads saved_;
};

}  // namespace vantrell::testutil
