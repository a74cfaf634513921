#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>

#include "link_profile.h"

namespace vn::link_emulator {

enum class DropCause : uint8_t {
  kNone,
  kRandom,     // an independent loss (mean_burst 1)
  kBurst,      // a loss in the bad state of the burst model (mean_burst > 1)
  kQueueFull,  // tail drop: the bottleneck queue (or the caller's own bound) was full
};
std::string_view to_text(DropCause cause);

// The fate of one offered packet.
struct ShapeResult {
  DropCause drop = DropCause::kNone;
  uint64_t deliver_at_us = 0;   // on the caller's clock; valid when passed()
  uint64_t queue_delay_us = 0;  // time spent waiting behind the cap; valid when passed()
  bool passed() const { return drop == DropCause::kNone; }
};

struct ShaperCounters {
  uint64_t offered = 0;
  uint64_t passed = 0;
  uint64_t queued = 0;  // passed ones that waited behind the cap (queue delay > 0)
  uint64_t dropped_random = 0;
  uint64_t dropped_burst = 0;
  uint64_t dropped_queue_full = 0;
  uint64_t bytes_passed = 0;
  uint64_t delay_sum_us = 0;  // over the passed ones: delivery minus offer
  uint64_t max_delay_us = 0;
  uint64_t max_queue_delay_us = 0;

  uint64_t dropped() const { return dropped_random + dropped_burst + dropped_queue_full; }
  double mean_delay_ms() const { return passed == 0 ? 0.0 : static_cast<double>(delay_sum_us) / passed / 1000.0; }
  void add(const ShaperCounters& other);
};

// One direction of a link as pure arithmetic: decides for each offered packet
// whether it is lost and when it arrives. No clock reads and no sockets; the
// caller passes its own time. Not thread-safe: one owner at a time.
//
// A packet first joins the bottleneck queue (when rate_mbit > 0): it waits
// for the packets ahead of it, then takes bytes * 8 / rate of the link; a
// packet that would wait longer than queue_ms is tail-dropped. It then
// crosses the lossy path (a two-state burst model, or independent losses
// when mean_burst is 1) and arrives delay_ms +- jitter_ms after leaving the
// queue, never before a packet offered earlier unless `reorder` is set.
//
// The burst model stays in its bad state (every packet lost) for runs of
// mean length mean_burst; its long-run loss rate is loss_percent as long as
// mean_burst >= loss / (1 - loss), which holds for any mean_burst up to 50 % loss.
class LinkShaper {
 public:
  LinkShaper(const LinkDirection& direction, uint64_t seed);

  // A packet of `bytes` offered at `now_us` (microseconds on the caller's
  // clock; a time before the previous offer's counts as that one).
  ShapeResult offer(uint64_t now_us, size_t bytes);
  // From now on, loses `loss_percent` in bursts of `mean_burst` (0: the link
  // turns loss-free); delay, jitter and the cap stay.
  void set_loss(double loss_percent, double mean_burst);
  // Counts a packet the caller had no room for (its own bound on queued
  // packets) as a queue-full drop, without touching the link's state.
  ShapeResult refuse();

  const ShaperCounters& counters() const { return counters_; }
  const LinkDirection& direction() const { return direction_; }

 private:
  bool lose();

  LinkDirection direction_;
  std::mt19937_64 random_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
  double good_to_bad_ = 0;  // per packet, burst model only
  double bad_to_good_ = 1;
  bool bad_ = false;
  double last_now_us_ = 0;
  double link_free_at_us_ = 0;  // when the bottleneck has sent everything queued
  double last_delivery_us_ = 0;
  ShaperCounters counters_;
};

}  // namespace vn::link_emulator
