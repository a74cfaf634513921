/*
 * Implements the per-packet arithmetic of one emulated link direction. offer() runs a packet
 * through the rate-capped queue, then the loss model in lose(), then delay and jitter, and records
 * the outcome in the counters. set_loss() derives the two-state burst model's transition
 * probabilities, and the constructor calls it so they match the direction from the first packet.
 * State kept between offers (the latest offer time, when the bottleneck frees, the latest
 * delivery, the burst state) lets queueing, ordering and loss bursts span packets; refuse() only
 * counts.
 */
#include "link_shaper.h"

#include <algorithm>
#include <cmath>

namespace vn::link_emulator {

std::string_view to_text(DropCause cause) {
  switch (cause) {
    case DropCause::kNone: return "passed";
    case DropCause::kRandom: return "random loss";
    case DropCause::kBurst: return "burst loss";
    case DropCause::kQueueFull: return "queue full";
  }
  // Reached only for a value outside the enumerators, since the switch returns for each one.
  return "?";
}

void ShaperCounters::add(const ShaperCounters& other) {
  offered += other.offered;
  passed += other.passed;
  queued += other.queued;
  dropped_random += other.dropped_random;
  dropped_burst += other.dropped_burst;
  dropped_queue_full += other.dropped_queue_full;
  bytes_passed += other.bytes_passed;
  delay_sum_us += other.delay_sum_us;
  // Maxima combine by max, not by sum; a mean is rebuilt later from the summed delay_sum_us and
  // passed.
  max_delay_us = std::max(max_delay_us, other.max_delay_us);
  max_queue_delay_us = std::max(max_queue_delay_us, other.max_queue_delay_us);
}

LinkShaper::LinkShaper(const LinkDirection& direction, uint64_t seed) : direction_(direction), random_(seed) {
  set_loss(direction.loss_percent, direction.mean_burst);
}

void LinkShaper::set_loss(double loss_percent, double mean_burst) {
  direction_.loss_percent = loss_percent;
  direction_.mean_burst = mean_burst;
  // Resets to the independent-loss defaults and to the good state, so a switch away from bursts
  // leaves no stale probabilities.
  good_to_bad_ = 0;
  bad_to_good_ = 1;
  bad_ = false;
  const double loss = std::clamp(direction_.loss_percent / 100.0, 0.0, 1.0);
  // The burst model is built only strictly between 0 and 100 % loss, because lose() settles those
  // two ends itself. Example: 2 % loss in bursts of 5 gives bad_to_good_ 0.2 and good_to_bad_ 0.2
  // * 0.02 / 0.98, about 0.0041. The min caps good_to_bad_ at 1, which is where the long-run rate
  // can fall short of loss_percent.
  if (direction_.mean_burst > 1 && loss > 0 && loss < 1) {
    // Stationary bad share p / (p + r) = loss, mean bad run 1 / r = mean_burst.
    bad_to_good_ = 1.0 / direction_.mean_burst;
    good_to_bad_ = std::min(1.0, bad_to_good_ * loss / (1.0 - loss));
  }
}

bool LinkShaper::lose() {
  const double loss = direction_.loss_percent / 100.0;
  if (loss <= 0) return false;
  if (loss >= 1) return true;
  if (direction_.mean_burst <= 1) return unit_(random_) < loss;
  const double draw = unit_(random_);
  // A bad state stays bad with probability 1 - bad_to_good_, and a good state turns bad with
  // probability good_to_bad_. The packet is lost exactly when the new state is bad.
  bad_ = bad_ ? draw >= bad_to_good_ : draw < good_to_bad_;
  return bad_;
}

ShapeResult LinkShaper::offer(uint64_t now_us, size_t bytes) {
  ++counters_.offered;
  // Time is kept non-decreasing, so an offer stamped earlier than the previous one is treated as
  // arriving together with it.
  const double now = std::max(static_cast<double>(now_us), last_now_us_);
  last_now_us_ = now;
  ShapeResult result;

  double leaves = now;
  if (direction_.rate_mbit > 0) {
    const double starts = std::max(now, link_free_at_us_);
    const double wait = starts - now;
    // With queue_ms 0 and a cap set, any packet that would wait at all is dropped.
    if (wait > direction_.queue_ms * 1000.0) {
      ++counters_.dropped_queue_full;
      result.drop = DropCause::kQueueFull;
      return result;
    }
    // Mbit/s is bits per microsecond.
    link_free_at_us_ = starts + static_cast<double>(bytes) * 8.0 / direction_.rate_mbit;
    leaves = link_free_at_us_;
    result.queue_delay_us = static_cast<uint64_t>(std::llround(wait));
  }

  // Loss is drawn after queue admission, so a lost packet has already used its slot of bottleneck
  // time.
  if (lose()) {
    const bool burst = direction_.mean_burst > 1;
    ++(burst ? counters_.dropped_burst : counters_.dropped_random);
    result.drop = burst ? DropCause::kBurst : DropCause::kRandom;
    return result;
  }

  double delay = direction_.delay_ms;
  if (direction_.jitter_ms > 0) delay += (2.0 * unit_(random_) - 1.0) * direction_.jitter_ms;
  double arrives = leaves + std::max(0.0, delay) * 1000.0;
  // Without reorder, a packet is delivered no earlier than the latest delivery so far, even when
  // its own jitter draw was smaller.
  if (!direction_.reorder) arrives = std::max(arrives, last_delivery_us_);
  last_delivery_us_ = std::max(last_delivery_us_, arrives);
  // Rounded up, so a packet is never delivered before the time worked out for it.
  result.deliver_at_us = static_cast<uint64_t>(std::ceil(arrives));

  const uint64_t total_delay = result.deliver_at_us - static_cast<uint64_t>(now);
  ++counters_.passed;
  if (result.queue_delay_us > 0) ++counters_.queued;
  counters_.bytes_passed += bytes;
  counters_.delay_sum_us += total_delay;
  counters_.max_delay_us = std::max(counters_.max_delay_us, total_delay);
  counters_.max_queue_delay_us = std::max(counters_.max_queue_delay_us, result.queue_delay_us);
  return result;
}

ShapeResult LinkShaper::refuse() {
  ++counters_.offered;
  ++counters_.dropped_queue_full;
  // Touches neither the queue nor the random sequence, so refusals do not change the fate of later
  // packets.
  return ShapeResult{.drop = DropCause::kQueueFull};
}

}  // namespace vn::link_emulator
