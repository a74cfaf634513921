/*
 * Token bucket behind the pacer interface. refill() adds credit for the time elapsed, capped at
 * the burst; may_send and wait_us refill first, and consume subtracts the bytes sent.
 */
#include "network/transport/send_pacer.h"

#include <algorithm>
#include <cmath>

namespace vn::network {

void SendPacer::set_rate(uint64_t bytes_per_second, uint64_t burst_bytes) {
  const bool was_on = enabled();
  rate_ = bytes_per_second;
  if (rate_ == 0) {
    burst_ = 0;
    credit_ = 0;
    have_time_ = false;
    return;
  }
  burst_ = std::max(burst_bytes, kResumeBytes);
  credit_ = was_on ? std::min(credit_, static_cast<double>(burst_)) : static_cast<double>(burst_);
}

void SendPacer::refill(uint64_t now_us) {
  if (have_time_ && now_us > last_us_) {
    credit_ += static_cast<double>(now_us - last_us_) * static_cast<double>(rate_) / 1e6;
    credit_ = std::min(credit_, static_cast<double>(burst_));
  }
  // If the clock steps back, last_us_ stays put, and no credit accrues until time passes it again.
  if (!have_time_ || now_us > last_us_) last_us_ = now_us;
  have_time_ = true;
}

bool SendPacer::may_send(uint64_t now_us) {
  if (!enabled()) return true;
  refill(now_us);
  return credit_ > 0;
}

void SendPacer::consume(uint64_t bytes) {
  if (enabled()) credit_ -= static_cast<double>(bytes);
}

uint64_t SendPacer::wait_us(uint64_t now_us) {
  if (!enabled()) return 0;
  refill(now_us);
  if (credit_ > 0) return 0;
  // Waits until the credit reaches kResumeBytes. For example, at -1200 credit and 1e6 B/s, 6000
  // bytes are missing, which takes 6000 µs.
  const double missing = static_cast<double>(kResumeBytes) - credit_;
  return static_cast<uint64_t>(std::ceil(missing * 1e6 / static_cast<double>(rate_)));
}

}  // namespace vn::network
