#pragma once

#include <cstdint>
#include <mutex>

#include "h264_decoder.h"

namespace vn::viewer {

// One decoded picture with where it came from.
struct Frame {
  launcher::DecodedPicture picture;
  uint32_t frame_number = 0;
  uint64_t capture_us = 0;  // the agent's capture time (monotonic clock); 0: none
};

// The newest decoded picture, handed from the session's thread to the
// presenting one: a single slot, no queue; a picture not taken before the
// next one arrives is replaced (and counted). Buffers are swapped, not
// copied, on take(), so steady streaming allocates nothing. Thread-safe.
class LatestFrame {
 public:
  // Copies the picture into the slot. True when the slot was empty, i.e. the
  // consumer has not been told about a waiting frame yet and must be woken.
  bool put(const launcher::DecodedPicture& picture, uint32_t frame_number, uint64_t capture_us);
  // Moves the waiting frame into `out` (whose old buffers the slot keeps for
  // reuse). False, `out` untouched, when nothing is waiting.
  bool take(Frame& out);
  // Frames replaced before they were taken.
  uint64_t replaced() const;

 private:
  mutable std::mutex mutex_;
  Frame slot_;
  bool full_ = false;
  uint64_t replaced_ = 0;
};

}  // namespace vn::viewer
