/*
 * Keeps the open frames in a map ordered by id, each with a vector of the packet indices seen.
 * on_packet fills it, and the two markers flag a frame. settle, or too many open frames, closes
 * frames oldest id first through close, which adds each one to both the running totals and the
 * window that take_window returns and resets.
 */
#include "loss_meter.h"

#include <algorithm>

namespace vn::launcher {

// A max_open of 0 becomes 1, so the overflow loop in on_packet never empties the map.
LossMeter::LossMeter(uint64_t settle_us, size_t max_open) : settle_us_(settle_us), max_open_(std::max<size_t>(1, max_open)) {}

void LossMeter::on_packet(uint32_t frame_id, uint32_t packet_index, uint32_t packet_count, uint64_t now_us) {
  // any_closed_ keeps frame 0 from matching the initial last_closed_ of 0.
  if (any_closed_ && frame_id <= last_closed_) return;
  Tally& tally = open_[frame_id];
  if (tally.packet_count == 0) tally.packet_count = packet_count;
  tally.last_activity_us = now_us;
  // seen grows to the highest index + 1. Widening to size_t before adding 1 keeps the largest
  // uint32 index from wrapping to 0. A repeated index is counted once.
  if (packet_index >= tally.seen.size()) tally.seen.resize(size_t{packet_index} + 1, false);
  if (!tally.seen[packet_index]) {
    tally.seen[packet_index] = true;
    ++tally.received;
  }
  while (open_.size() > max_open_) {
    const auto oldest = open_.begin();
    close(oldest->first, oldest->second);
    open_.erase(oldest);
  }
}

void LossMeter::on_complete(uint32_t frame_id) {
  const auto it = open_.find(frame_id);
  if (it != open_.end()) it->second.complete = true;
}

void LossMeter::on_reference_missing(uint32_t frame_id) {
  const auto it = open_.find(frame_id);
  if (it != open_.end()) it->second.reference_missing = true;
}

bool LossMeter::close(uint32_t frame_id, const Tally& tally) {
  // Example: after frame 5 closed, closing frame 9 finds ids 6..8 never seen, so never_seen is 3.
  // The uint64 math avoids wrapping at the top id.
  if (any_closed_ && frame_id > uint64_t{last_closed_} + 1) {
    const uint64_t never_seen = frame_id - last_closed_ - 1;
    for (Counts* c : {&totals_, &window_}) {
      if (tally.reference_missing) {
        c->expected += never_seen;
        c->frames_lost += never_seen;
      } else {
        c->frames_skipped += never_seen;
      }
    }
  }
  // N = 10 with index 12 seen expects 13 datagrams.
  const uint64_t expected = std::max<uint64_t>(tally.packet_count, tally.seen.size());
  for (Counts* c : {&totals_, &window_}) {
    c->expected += expected;
    c->received += tally.received;
    c->frames_closed += 1;
    if (!tally.complete) c->frames_lost += 1;
  }
  any_closed_ = true;
  last_closed_ = frame_id;
  return !tally.complete;
}

uint64_t LossMeter::settle(uint64_t now_us) {
  uint64_t broken = 0;
  while (!open_.empty()) {
    const auto oldest = open_.begin();
    // Stops at the first frame still active, so frames close in id order.
    if (oldest->second.last_activity_us + settle_us_ > now_us) break;
    if (close(oldest->first, oldest->second)) ++broken;
    open_.erase(oldest);
  }
  return broken;
}

LossMeter::Counts LossMeter::take_window() {
  const Counts window = window_;
  window_ = {};
  return window;
}

}  // namespace vn::launcher
