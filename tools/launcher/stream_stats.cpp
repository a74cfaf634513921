/*
 * Computes the launcher's streaming statistics: a running interarrival jitter, a bounded reservoir
 * of latency samples read as percentiles, and a per-stream mean arrival offset that
 * offset_difference_ms compares between two streams.
 */
#include "stream_stats.h"

#include <algorithm>
#include <cmath>

namespace vn::launcher {

void InterarrivalJitter::add(uint64_t send_us, uint64_t arrival_us) {
  if (have_previous_) {
    const double d = (double(arrival_us) - double(previous_arrival_)) - (double(send_us) - double(previous_send_));
    // Example: frames captured 33'000 µs apart that complete 35'000 µs apart give |D| 2'000, and J
    // moves one sixteenth of the way toward it.
    jitter_us_ += (std::abs(d) - jitter_us_) / 16.0;
  }
  have_previous_ = true;
  previous_send_ = send_us;
  previous_arrival_ = arrival_us;
}

LatencySamples::LatencySamples(size_t capacity) : capacity_(std::max<size_t>(1, capacity)) {}

void LatencySamples::add(uint64_t latency_us) {
  ++seen_;
  if (samples_.size() < capacity_) {
    samples_.push_back(latency_us);
    return;
  }
  // Sample number seen_ replaces a random slot with probability capacity over seen_.
  const uint64_t slot = std::uniform_int_distribution<uint64_t>(0, seen_ - 1)(random_);
  if (slot < capacity_) samples_[slot] = latency_us;
}

std::optional<double> LatencySamples::percentile_ms(double p) const {
  if (samples_.empty() || !(p > 0) || p > 100) return std::nullopt;
  std::vector<uint64_t> sorted = samples_;
  // Nearest rank: p 50 of 5 samples gives rank ceil(2.5) = 3, index 2.
  const auto rank = static_cast<size_t>(std::ceil(p / 100.0 * double(sorted.size())));
  const size_t index = std::clamp<size_t>(rank, 1, sorted.size()) - 1;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index), sorted.end());
  return double(sorted[index]) / 1000.0;
}

void ArrivalOffset::add(uint64_t timestamp_us, uint64_t arrival_us) {
  const auto difference = static_cast<int64_t>(arrival_us - timestamp_us);  // two's complement: may be negative
  if (count_ == 0) first_us_ = difference;
  // Summing relative to the first difference keeps the double sum near zero, which preserves
  // precision over long sessions.
  sum_us_ += static_cast<double>(difference - first_us_);
  ++count_;
}

std::optional<double> ArrivalOffset::mean_ms() const {
  if (count_ == 0) return std::nullopt;
  return (static_cast<double>(first_us_) + sum_us_ / static_cast<double>(count_)) / 1000.0;
}

std::optional<double> offset_difference_ms(const ArrivalOffset& first, const ArrivalOffset& second) {
  if (first.count() == 0 || second.count() == 0) return std::nullopt;
  return *first.mean_ms() - *second.mean_ms();
}

}  // namespace vn::launcher
