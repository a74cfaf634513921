#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vn::launcher {

// The latest `capacity_frames` frames of interleaved stereo audio, in a ring:
// what was heard over the last second, in fixed memory.
class RecentAudio {
 public:
  static constexpr size_t kChannels = 2;

  explicit RecentAudio(size_t capacity_frames);

  // Interleaved stereo; an odd trailing sample is ignored.
  void append(std::span<const float> interleaved);
  size_t frames() const { return filled_; }
  // Oldest first.
  std::vector<float> interleaved() const;
  std::vector<float> channel(size_t index) const;

 private:
  std::vector<float> ring_;  // capacity * kChannels
  size_t capacity_;
  size_t next_ = 0;    // frame written next
  size_t filled_ = 0;  // frames held
};

}  // namespace vn::launcher
