/*
 * Runs once per second: it updates the lowest latency seen, classifies the second as congested,
 * clean or neither, and counts runs of each. It then lowers the target, raises it, or returns 0.
 * since_change_ starts at kHoldSeconds, so the first decrease needs only two congested seconds.
 */
#include "rate_control.h"

#include <algorithm>
#include <cmath>

namespace vn::launcher {

// A ceiling below the floor is raised to the floor, and the target starts at the ceiling.
RateController::RateController(uint32_t ceiling_kbps, uint32_t floor_kbps)
    : ceiling_(std::max(ceiling_kbps, floor_kbps)), floor_(floor_kbps), target_(ceiling_) {}

uint32_t RateController::on_second(const RateSample& sample) {
  ++seconds_;
  ++since_change_;
  double queueing_ms = 0;
  // A missing or non-finite latency leaves queueing at 0 and does not touch the baseline.
  if (sample.latency_ms && std::isfinite(*sample.latency_ms)) {
    if (!baseline_ms_ || *sample.latency_ms < *baseline_ms_) baseline_ms_ = *sample.latency_ms;
    queueing_ms = *sample.latency_ms - *baseline_ms_;
  }
  const bool congested =
      sample.loss_after_fec_pct >= kLossCongestedPct || queueing_ms >= kQueueingCongestedMs;
  const bool clean = sample.loss_after_fec_pct < kLossCongestedPct / 2 && queueing_ms < kQueueingCleanMs;
  congested_run_ = congested ? congested_run_ + 1 : 0;
  clean_run_ = clean ? clean_run_ + 1 : 0;

  // Example: target 10000 and delivered 8000 give min(7000, 6800) = 6800.
  if (congested_run_ >= 2 && since_change_ > kHoldSeconds) {
    double lower = 0.7 * target_;
    if (sample.delivered_kbps > 0) lower = std::min(lower, 0.85 * sample.delivered_kbps);
    // At the floor, next equals target: nothing changes and 0 is returned, but the congested run
    // still restarts.
    const uint32_t next = std::max(floor_, static_cast<uint32_t>(lower));
    congested_run_ = 0;
    if (next < target_) {
      target_ = next;
      since_change_ = 0;
      clean_run_ = 0;
      ++decreases_;
      last_decrease_second_ = seconds_;
      return target_;
    }
    return 0;
  }
  if (clean_run_ >= kCleanSecondsToRaise && target_ < ceiling_) {
    // Example: target 800 gives a step of max(100, 80) = 100, so the new target is 900.
    const uint32_t step = std::max<uint32_t>(100, target_ / 10);
    target_ = std::min(ceiling_, target_ + step);
    since_change_ = 0;
    clean_run_ = 0;
    ++increases_;
    return target_;
  }
  return 0;
}

}  // namespace vn::launcher
