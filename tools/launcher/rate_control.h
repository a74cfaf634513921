#pragma once

#include <cstdint>
#include <optional>

namespace vn::launcher {

// What the launcher saw in one second of the stream.
struct RateSample {
  double loss_after_fec_pct = 0;      // frames that arrived in part and could not be rebuilt, of those seen
  std::optional<double> latency_ms;   // mean capture-to-complete of the frames completed
  double delivered_kbps = 0;          // the frames' bytes that arrived in data packets (no repair, no framing)
};

// The reference launcher's bitrate control, once a second:
// - the queueing delay is the second's latency above the lowest seen so far
//   (the two hosts' clock offset cancels out);
// - a second is congested when the queueing delay reached
//   kQueueingCongestedMs, or when kLossCongestedPct of the frames that arrived
//   could not be rebuilt (a link that drops rather than queues); a few broken
//   frames are random loss, which a lower bitrate does not cure;
// - two congested seconds in a row, and none of the last kHoldSeconds spent
//   on a change, lower the target to 70 % of itself or 85 % of the stream
//   the link delivered (the frames' bytes in the data packets that arrived,
//   so that the agent's repair and framing on top still fit), whichever is
//   lower (never below the floor);
// - kCleanSecondsToRaise clean seconds in a row (broken frames under half of
//   kLossCongestedPct, queueing under kQueueingCleanMs) raise it by 10 % (at
//   least 100 kbit/s), up to the ceiling.
// So a capped link sees the bitrate drop within a few seconds and then creep
// back up until it meets the cap again, settling just below it.
class RateController {
 public:
  static constexpr double kLossCongestedPct = 10.0;
  static constexpr double kQueueingCongestedMs = 30.0;
  static constexpr double kQueueingCleanMs = 10.0;
  static constexpr int kHoldSeconds = 2;
  static constexpr int kCleanSecondsToRaise = 5;

  // `ceiling_kbps` is where the stream starts (the agent's own bitrate).
  RateController(uint32_t ceiling_kbps, uint32_t floor_kbps = 500);

  // One second's figures; returns a new target (kbit/s) to ask for, or 0.
  uint32_t on_second(const RateSample& sample);

  uint32_t target_kbps() const { return target_; }
  uint32_t decreases() const { return decreases_; }
  uint32_t increases() const { return increases_; }
  // Seconds (calls) from the first to the last decrease; 0 when none.
  uint32_t last_decrease_second() const { return last_decrease_second_; }

 private:
  uint32_t ceiling_;
  uint32_t floor_;
  uint32_t target_;
  std::optional<double> baseline_ms_;
  int congested_run_ = 0;
  int clean_run_ = 0;
  int since_change_ = kHoldSeconds;
  uint32_t seconds_ = 0;
  uint32_t decreases_ = 0;
  uint32_t increases_ = 0;
  uint32_t last_decrease_second_ = 0;
};

}  // namespace vn::launcher
