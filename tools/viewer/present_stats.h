#pragma once

#include <cstdint>
#include <optional>

#include "stream_stats.h"

namespace vn::viewer {

// What the window did with the pictures: how many it presented, and the
// capture-to-present latency of each (now - the agent's capture time, both
// on the monotonic clock: meaningful only with the agent on this host).
// Main thread only.
class PresentStats {
 public:
  // A picture presented at `now_us`; `capture_us` 0: it carried no time.
  // Samples that are negative or over 60 s (clocks of two hosts) are not kept.
  void presented(uint64_t capture_us, uint64_t now_us);
  void upload_failed() { ++upload_failures_; }

  uint64_t frames_presented() const { return presented_; }
  uint64_t upload_failures() const { return upload_failures_; }
  const launcher::LatencySamples& latency() const { return latency_; }

  // Since the previous call: pictures presented, and their mean latency
  // (empty without samples).
  struct Window {
    uint64_t frames = 0;
    std::optional<double> latency_ms;
  };
  Window take_window();

 private:
  uint64_t presented_ = 0;
  uint64_t upload_failures_ = 0;
  launcher::LatencySamples latency_;
  uint64_t window_frames_ = 0;
  uint64_t window_latency_sum_us_ = 0;
  uint64_t window_latency_count_ = 0;
};

}  // namespace vn::viewer
