/*
 * Counts presented pictures and records capture-to-present latency, both for the whole run and for
 * a window that take_window() drains and resets.
 */
#include "present_stats.h"

namespace vn::viewer {
namespace {

constexpr uint64_t kMaxLatencyUs = 60'000'000;

}  // namespace

void PresentStats::presented(uint64_t capture_us, uint64_t now_us) {
  ++presented_;
  ++window_frames_;
  // now_us >= capture_us is checked before subtracting, since unsigned wrap-around would turn a
  // later capture time into a huge sample.
  if (capture_us != 0 && now_us >= capture_us && now_us - capture_us <= kMaxLatencyUs) {
    latency_.add(now_us - capture_us);
    window_latency_sum_us_ += now_us - capture_us;
    ++window_latency_count_;
  }
}

PresentStats::Window PresentStats::take_window() {
  Window window;
  window.frames = window_frames_;
  if (window_latency_count_ > 0) {
    window.latency_ms = double(window_latency_sum_us_) / double(window_latency_count_) / 1000.0;
  }
  window_frames_ = window_latency_sum_us_ = window_latency_count_ = 0;
  return window;
}

}  // namespace vn::viewer
