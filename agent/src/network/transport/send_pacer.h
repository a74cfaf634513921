#pragma once

#include <cstdint>

namespace vn::network {

// A token bucket that spreads a media sender's datagrams over time: credit
// accrues at `rate` bytes a second up to `burst` bytes, and a datagram may
// go while there is any credit left (it may run the bucket into debt by its
// own size). A frame that fits the burst leaves at once; a larger one (a key
// frame) leaves at the rate, so that a bottleneck's queue downstream can
// absorb it instead of dropping its tail.
//
// Off (everything goes at once) until a rate is set, and again with rate 0.
// Times are microseconds on any monotonic clock. Not thread-safe: the owner
// serialises the calls.
class SendPacer {
 public:
  // Bytes the bucket must hold before a stalled sender goes on, so that a
  // fast rate does not wake it for every datagram.
  static constexpr uint64_t kResumeBytes = 4800;  // four full datagrams

  // 0 turns pacing off. A burst below one resume step is raised to it. The
  // credit is kept (within the new burst); turning pacing on starts full.
  void set_rate(uint64_t bytes_per_second, uint64_t burst_bytes);
  bool enabled() const { return rate_ != 0; }
  uint64_t rate() const { return rate_; }
  uint64_t burst() const { return burst_; }

  // Refills for the time since the last call; true when a datagram may go
  // now (always while off).
  bool may_send(uint64_t now_us);
  // The credit as of the last refill, 0 while in debt.
  uint64_t credit_bytes() const { return credit_ > 0 ? static_cast<uint64_t>(credit_) : 0; }
  // Takes what was handed to the kernel.
  void consume(uint64_t bytes);
  // Microseconds from `now_us` until the sender should try again (0 when it
  // may send now).
  uint64_t wait_us(uint64_t now_us);

 private:
  void refill(uint64_t now_us);

  uint64_t rate_ = 0;
  uint64_t burst_ = 0;
  double credit_ = 0;  // bytes; negative while in debt
  uint64_t last_us_ = 0;
  bool have_time_ = false;
};

}  // namespace vn::network
