/*
 * push() keeps each packet in a ring of slots indexed by sequence modulo kSlots, moves next_ and
 * newest_, and trims back to the target when the depth passes the maximum. pull() hands out
 * decoded PCM and, when it runs out, takes the next turn under the lock and decodes it outside the
 * lock, so decoder_, scratch_, pcm_ and pcm_read_ belong to the pulling thread only.
 * pending_frames_ lets the locked depth include decoded audio not yet pulled.
 */
#include "audio_jitter_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

namespace vn::launcher {
namespace {

constexpr uint64_t kFramesPerMs = AudioDecoder::kSampleRate / 1000;

AudioJitterBuffer::Delay clamped(AudioJitterBuffer::Delay delay) {
  // Target first, so the maximum clamps against the clamped target: target 0 becomes 10, then max
  // 5 becomes 10.
  delay.target_ms = std::clamp<uint32_t>(delay.target_ms, AudioJitterBuffer::kPacketMs, AudioJitterBuffer::kMaxDelayMs);
  delay.max_ms = std::clamp<uint32_t>(delay.max_ms, delay.target_ms, AudioJitterBuffer::kMaxDelayMs);
  return delay;
}

uint32_t packets_of(uint32_t ms) {
  // Rounds up to whole packets: 25 ms gives 3.
  return (ms + AudioJitterBuffer::kPacketMs - 1) / AudioJitterBuffer::kPacketMs;
}

}  // namespace

AudioJitterBuffer::AudioJitterBuffer(AudioDecoder decoder, Delay delay)
    : delay_(clamped(delay)), decoder_(std::move(decoder)) {
  for (Slot& slot : slots_) slot.opus.reserve(kMaxPacketBytes);
  scratch_.reserve(kMaxPacketBytes);
  pcm_.reserve(size_t{AudioDecoder::kMaxConcealedPackets + 1} * AudioDecoder::kMaxPacketSamples * kChannels);
}

AudioJitterBuffer::AudioJitterBuffer(AudioDecoder decoder) : AudioJitterBuffer(std::move(decoder), Delay{}) {}

uint32_t AudioJitterBuffer::span_locked() const {
  if (!have_sequence_) return 0;
  // Example: next_ 5 and newest_ 7 give a span of 3; newest_ behind next_ (after playing or
  // dropping past it) gives 0.
  const auto ahead = static_cast<int32_t>(newest_ - next_);
  return ahead < 0 ? 0 : static_cast<uint32_t>(ahead) + 1;
}

uint64_t AudioJitterBuffer::depth_frames_locked() const {
  return uint64_t{span_locked()} * kPacketFrames + pending_frames_.load(std::memory_order_relaxed);
}

void AudioJitterBuffer::note_arrival_locked(uint32_t sequence, uint64_t arrival_us) {
  if (have_arrival_) {
    // Jitter estimate with gain 1/16: packets 3 then 5 arriving 30 ms apart were sent 20 ms apart,
    // so the difference is 10000 us and jitter_us_ moves a sixteenth of the way toward it.
    const double sent_apart_us = double(static_cast<int32_t>(sequence - last_arrival_sequence_)) * kPacketMs * 1000;
    const double arrived_apart_us = double(int64_t(arrival_us - last_arrival_us_));
    jitter_us_ += (std::abs(arrived_apart_us - sent_apart_us) - jitter_us_) / 16;
  }
  have_arrival_ = true;
  last_arrival_sequence_ = sequence;
  last_arrival_us_ = arrival_us;
}

void AudioJitterBuffer::drop_front_locked() {
  Slot& slot = slot_of(next_);
  // The slot may be empty or hold another lap's packet: only a matching one counts as dropped.
  if (slot.present && slot.sequence == next_) {
    slot.present = false;
    ++counts_.overflow_dropped;
  }
  ++next_;
  // The playout point now only moves forward, so earlier packets are late from here on.
  point_fixed_ = true;
}

void AudioJitterBuffer::trim_locked() {
  if (depth_frames_locked() <= uint64_t{delay_.max_ms} * kFramesPerMs) return;
  // Nothing is trimmed until the depth passes max; then packets are dropped down to the rounded
  // target, always keeping one.
  const uint64_t target_frames = uint64_t{packets_of(delay_.target_ms)} * kPacketFrames;
  while (span_locked() > 1 && depth_frames_locked() > target_frames) drop_front_locked();
}

void AudioJitterBuffer::push(uint32_t sequence, std::span<const uint8_t> opus, uint64_t arrival_us) {
  std::lock_guard lock(mutex_);
  // Checked before any state changes, so an oversize packet moves neither the jitter estimate nor
  // the sequence.
  if (opus.size() > kMaxPacketBytes) {
    ++counts_.oversize;
    return;
  }
  note_arrival_locked(sequence, arrival_us);
  if (!have_sequence_) {
    have_sequence_ = true;
    next_ = newest_ = sequence;
  }
  const auto ahead = static_cast<int32_t>(sequence - next_);
  if (ahead < 0) {
    // Before the playout point: late, unless nothing has played yet and the
    // packet still fits (the first packets arrived out of order).
    if (point_fixed_ || newest_ - sequence >= kSlots) {
      ++counts_.late;
      return;
    }
    // Moves the point back to the earlier packet; newest_ - sequence < kSlots keeps the span
    // within the ring.
    next_ = sequence;
  } else if (static_cast<uint32_t>(ahead) >= kSlots) {
    // Beyond what the slots hold: the sender skipped ahead. Start over there.
    while (span_locked() > 0) drop_front_locked();
    // Everything buffered was dropped as overflow, so the stream restarts at this packet.
    next_ = sequence;
  }
  Slot& slot = slot_of(sequence);
  // A present slot holding another sequence belongs to another lap of the ring and is overwritten.
  if (slot.present && slot.sequence == sequence) {
    ++counts_.duplicates;
    return;
  }
  slot.present = true;
  slot.sequence = sequence;
  slot.opus.assign(opus.begin(), opus.end());
  // newest_ moves forward only; an earlier packet filling a gap leaves it.
  if (static_cast<int32_t>(sequence - newest_) > 0) newest_ = sequence;
  trim_locked();
}

bool AudioJitterBuffer::take_turn_locked(Turn& turn) {
  const uint32_t span = span_locked();
  if (!playing_) {
    // Filling: silence until the span reaches the target in packets, 4 for the default 40 ms.
    if (span < packets_of(delay_.target_ms)) return false;
    playing_ = true;
  }
  // An empty span while playing is an underrun: playing stops, and the next turns wait for the
  // target again.
  if (span == 0) {
    ++counts_.underruns;
    playing_ = false;
    return false;
  }
  // The newest packet is present, so the search ends within the span.
  uint32_t sequence = next_;
  while (!(slot_of(sequence).present && slot_of(sequence).sequence == sequence)) ++sequence;
  Slot& slot = slot_of(sequence);
  slot.present = false;
  // Swapping keeps both vectors' reserved capacity, so the pulling thread allocates nothing.
  scratch_.swap(slot.opus);
  turn.sequence = sequence;
  // The unsigned difference survives the wrap: next_ 0xFFFFFFFE and sequence 1 give 3 missing.
  turn.missing = sequence - next_;
  next_ = sequence + 1;
  point_fixed_ = true;
  return true;
}

void AudioJitterBuffer::decode(const Turn& turn) {
  const AudioDecoder::Counts before = decoder_.counts();
  pcm_.clear();
  decoder_.decode(turn.sequence, scratch_, pcm_);
  const AudioDecoder::Counts& after = decoder_.counts();
  // The decoder conceals every number it did not see: the packets missing at
  // their turn (the last ones) are played, those dropped before them are not.
  const uint64_t filled = after.concealed - before.concealed;
  const uint64_t kept = std::min<uint64_t>(turn.missing, filled);
  // The decoder also conceals numbers dropped by trimming, which come first in pcm_ and are
  // skipped: missing 1 with 3 filled keeps 1 and skips 2 packets, 1920 floats.
  pcm_read_ = std::min(pcm_.size(), size_t(filled - kept) * kPacketFrames * kChannels);
  pending_frames_.store((pcm_.size() - pcm_read_) / kChannels, std::memory_order_relaxed);

  std::lock_guard lock(mutex_);
  // counts_ is shared with stats(), so it is updated under the lock, after decoding.
  counts_.played += after.packets - before.packets;
  counts_.concealed += kept + (after.decode_errors - before.decode_errors);
}

void AudioJitterBuffer::pull(std::span<float> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    // Decoded audio goes out first; a new turn is taken only once pcm_ is used up.
    if (pcm_read_ < pcm_.size()) {
      const size_t count = std::min(out.size() - filled, pcm_.size() - pcm_read_);
      std::copy_n(pcm_.begin() + static_cast<ptrdiff_t>(pcm_read_), count, out.begin() + static_cast<ptrdiff_t>(filled));
      pcm_read_ += count;
      filled += count;
      pending_frames_.store((pcm_.size() - pcm_read_) / kChannels, std::memory_order_relaxed);
      continue;
    }
    Turn turn;
    {
      std::lock_guard lock(mutex_);
      // false means silence: the rest of `out` is zeroed below.
      if (!take_turn_locked(turn)) break;
    }
    decode(turn);
  }
  std::fill(out.begin() + static_cast<ptrdiff_t>(filled), out.end(), 0.0f);
}

void AudioJitterBuffer::set_delay(Delay delay) {
  std::lock_guard lock(mutex_);
  // A lower maximum trims at once rather than at the next push.
  delay_ = clamped(delay);
  trim_locked();
}

AudioJitterBuffer::Delay AudioJitterBuffer::delay() const {
  std::lock_guard lock(mutex_);
  return delay_;
}

AudioJitterBuffer::Stats AudioJitterBuffer::stats() const {
  std::lock_guard lock(mutex_);
  Stats stats;
  stats.counts = counts_;
  stats.depth_ms = double(depth_frames_locked()) / kFramesPerMs;
  stats.playing = playing_;
  stats.jitter_ms = jitter_us_ / 1000;
  return stats;
}

}  // namespace vn::launcher
