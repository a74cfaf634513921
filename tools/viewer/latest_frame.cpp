/*
 * Single-slot handoff of the newest decoded picture under one mutex: put() overwrites the slot and
 * counts overwrites, take() swaps buffers out, so the producer and consumer recycle each other's
 * allocations.
 */
#include "latest_frame.h"

#include <utility>

namespace vn::viewer {

bool LatestFrame::put(const launcher::DecodedPicture& picture, uint32_t frame_number, uint64_t capture_us) {
  std::lock_guard lock(mutex_);
  slot_.picture.width = picture.width;
  slot_.picture.height = picture.height;
  slot_.picture.i420.assign(picture.i420.begin(), picture.i420.end());  // reuses the slot's capacity
  slot_.frame_number = frame_number;
  slot_.capture_us = capture_us;
  // Only a put into an empty slot returns true, so the consumer is woken once per take.
  const bool was_empty = !full_;
  if (!was_empty) ++replaced_;
  full_ = true;
  return was_empty;
}

bool LatestFrame::take(Frame& out) {
  std::lock_guard lock(mutex_);
  if (!full_) return false;
  std::swap(out, slot_);
  full_ = false;
  return true;
}

uint64_t LatestFrame::replaced() const {
  std::lock_guard lock(mutex_);
  return replaced_;
}

}  // namespace vn::viewer
