#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "core/base/clock.h"

namespace vn::bench {

// The UdpSender's running totals of datagrams handed to the kernel, each
// with the time it was reached (now_us()); fed by the sender's observer on
// whichever thread runs its chain.
class HandedLog {
 public:
  void record(uint64_t total) {
    const uint64_t now = now_us();
    std::lock_guard lock(mutex_);
    entries_.emplace_back(total, now);
  }
  // When the running total first reached `count`; 0 if it never did.
  uint64_t time_reaching(uint64_t count) const {
    std::lock_guard lock(mutex_);
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), count,
                                     [](const auto& entry, uint64_t value) { return entry.first < value; });
    return it == entries_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<uint64_t, uint64_t>> entries_;  // (total, time)
};

}  // namespace vn::bench
