/*
 * Holds stereo frames in a fixed ring tracked by next_ and filled_. append overwrites the oldest
 * frames once the ring is full, and the readers unroll the ring starting from the oldest frame.
 */
#include "recent_audio.h"

#include <algorithm>

namespace vn::launcher {

// With a capacity of 0, append keeps nothing and both readers return empty vectors.
RecentAudio::RecentAudio(size_t capacity_frames) : ring_(capacity_frames * kChannels), capacity_(capacity_frames) {}

void RecentAudio::append(std::span<const float> interleaved) {
  if (capacity_ == 0) return;
  size_t frames = interleaved.size() / kChannels;
  // When the input is longer than the ring, only its last capacity frames are kept. Example:
  // capacity 4 with 6 frames skips the first 2.
  if (frames > capacity_) {
    interleaved = interleaved.subspan((frames - capacity_) * kChannels);
    frames = capacity_;
  }
  for (size_t f = 0; f < frames; ++f) {
    std::copy_n(interleaved.begin() + static_cast<std::ptrdiff_t>(f * kChannels), kChannels,
                ring_.begin() + static_cast<std::ptrdiff_t>(next_ * kChannels));
    next_ = (next_ + 1) % capacity_;
  }
  filled_ = std::min(capacity_, filled_ + frames);
}

std::vector<float> RecentAudio::interleaved() const {
  std::vector<float> out;
  out.reserve(filled_ * kChannels);
  // Example: capacity 4, next_ 1 and filled_ 4 give oldest 1. Using max(capacity, 1) avoids taking
  // a modulo of zero.
  const size_t oldest = (next_ + capacity_ - filled_) % std::max<size_t>(capacity_, 1);
  for (size_t f = 0; f < filled_; ++f) {
    const size_t at = (oldest + f) % capacity_ * kChannels;
    out.insert(out.end(), ring_.begin() + static_cast<std::ptrdiff_t>(at),
               ring_.begin() + static_cast<std::ptrdiff_t>(at + kChannels));
  }
  return out;
}

std::vector<float> RecentAudio::channel(size_t index) const {
  std::vector<float> out;
  if (index >= kChannels) return out;
  const std::vector<float> all = interleaved();
  out.reserve(filled_);
  // Picks every second sample, starting at the index of the chosen channel.
  for (size_t f = 0; f < filled_; ++f) out.push_back(all[f * kChannels + index]);
  return out;
}

}  // namespace vn::launcher
