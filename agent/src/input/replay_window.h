#pragma once

#include <cstdint>

namespace vn {

// The 64-entry sliding window that rejects replayed input records. Sequence
// numbers are 16 bits and wrap: a record is newer when its wrap-around
// difference to the newest one seen, as a signed 16-bit value, is positive.
// Not thread-safe: the receiver's strand owns it.
class ReplayWindow {
 public:
  static constexpr int kSize = 64;

  // True when `seq` was not seen and is not 64 or more behind the newest
  // record; it is then marked as seen. False for a duplicate or a record too old.
  bool accept(uint16_t seq);

 private:
  bool initialized_ = false;
  uint16_t highest_seq_ = 0;
  uint64_t window_ = 0;  // bit d: sequence highest_seq_ - d was seen
};

}  // namespace vn
