#include "input/replay_window.h"

namespace vn {

bool ReplayWindow::accept(uint16_t seq) {
  if (!initialized_) {
    initialized_ = true;
    highest_seq_ = seq;
    window_ = 1;
    return true;
  }
  const int d = static_cast<int16_t>(static_cast<uint16_t>(seq - highest_seq_));
  if (d > 0) {
    window_ = (d < kSize ? window_ << d : 0) | 1;
    highest_seq_ = seq;
    return true;
  }
  const int behind = -d;
  if (behind >= kSize) return false;
  const uint64_t bit = uint64_t{1} << behind;
  if ((window_ & bit) != 0) return false;
  window_ |= bit;
  return true;
}

}  // namespace vn
