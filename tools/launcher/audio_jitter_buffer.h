#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "audio_decoder.h"

namespace vn::launcher {

// Plays the audio stream (10 ms Opus packets, 48000 Hz stereo) out to a
// sound device at a steady small delay.
//
// Packets are kept by sequence number (serial-number order, so the sequence
// may wrap) and decoded in that order when the device needs them. Before
// playing, the buffer fills to the target delay (silence until then). When
// the next packet is missing but a later one is there, its turn has come: it
// is concealed (AudioDecoder's loss concealment, or the later packet's FEC)
// rather than waited for. A packet behind the playout point (late) or
// already buffered (duplicate) is dropped. When the delay buffered exceeds
// the maximum (a burst, or a sender clock running ahead), the oldest packets
// are dropped until the delay is back at the target. With nothing left to
// play (underrun) the output is silence and the buffer fills to the target
// again.
//
// Threads: push() from one thread (the network's), pull() from one other (the
// sound device's callback); the rest from any. The lock is held only for
// bookkeeping and a packet copy: decoding runs outside it, and pull()
// allocates nothing. A later sequence reset by the sender (numbers far behind)
// reads as late packets.
class AudioJitterBuffer {
 public:
  static constexpr int kChannels = AudioDecoder::kChannels;
  static constexpr int kPacketFrames = AudioDecoder::kPacketSamples;  // 10 ms
  static constexpr int kPacketMs = 10;
  static constexpr size_t kMaxPacketBytes = 1500;  // larger packets are refused
  static constexpr uint32_t kMaxDelayMs = 500;     // the largest maximum allowed

  struct Delay {
    uint32_t target_ms = 40;  // played out at this delay (rounded up to whole packets)
    uint32_t max_ms = 100;    // above it, trimmed back to the target
  };

  struct Counts {
    uint64_t played = 0;            // packets decoded and played
    uint64_t concealed = 0;         // packets missing at their turn (or refused by libopus), concealed
    uint64_t late = 0;              // arrived behind the playout point: dropped
    uint64_t duplicates = 0;        // already buffered: dropped
    uint64_t overflow_dropped = 0;  // dropped to bring the delay back to the target
    uint64_t oversize = 0;          // larger than kMaxPacketBytes: dropped
    uint64_t underruns = 0;         // nothing left to play while playing
  };

  struct Stats {
    Counts counts;
    double depth_ms = 0;   // buffered: packets (missing ones included) plus decoded audio not yet pulled
    bool playing = false;  // false while filling to the target
    double jitter_ms = 0;  // interarrival jitter (RFC 3550 estimator) of the pushed packets
  };

  // Limits: 10 ms <= target <= max <= kMaxDelayMs (out-of-range values clamp).
  AudioJitterBuffer(AudioDecoder decoder, Delay delay);
  explicit AudioJitterBuffer(AudioDecoder decoder);  // the default Delay
  AudioJitterBuffer(const AudioJitterBuffer&) = delete;
  AudioJitterBuffer& operator=(const AudioJitterBuffer&) = delete;

  // One packet of the stream; `arrival_us` is the receiver's monotonic clock.
  void push(uint32_t sequence, std::span<const uint8_t> opus, uint64_t arrival_us);
  // Fills `out` (interleaved stereo, 48000 Hz, any length) with the next
  // audio to play, silence where there is none.
  void pull(std::span<float> out);

  void set_delay(Delay delay);
  Delay delay() const;
  Stats stats() const;

 private:
  static constexpr uint32_t kSlots = 64;  // > kMaxDelayMs / kPacketMs; a power of two, so the index survives the wrap
  static_assert(kSlots > kMaxDelayMs / kPacketMs);

  struct Slot {
    bool present = false;
    uint32_t sequence = 0;
    std::vector<uint8_t> opus;  // capacity kMaxPacketBytes
  };
  // The packet pull() decodes next and the missing packets before it.
  struct Turn {
    uint32_t sequence = 0;
    uint32_t missing = 0;
  };

  Slot& slot_of(uint32_t sequence) { return slots_[sequence % kSlots]; }
  // Buffered packets from the playout point to the newest, missing ones included.
  uint32_t span_locked() const;
  uint64_t depth_frames_locked() const;
  void note_arrival_locked(uint32_t sequence, uint64_t arrival_us);
  void drop_front_locked();
  void trim_locked();
  // The next packet to decode, its bytes swapped into scratch_; false for
  // silence (filling, or an underrun).
  bool take_turn_locked(Turn& turn);
  void decode(const Turn& turn);

  mutable std::mutex mutex_;
  // Under mutex_:
  Delay delay_;
  std::array<Slot, kSlots> slots_;
  bool have_sequence_ = false;
  uint32_t next_ = 0;    // the playout point: the sequence played next
  uint32_t newest_ = 0;  // the highest sequence pushed
  bool playing_ = false;
  bool point_fixed_ = false;  // the playout point moves forward only (something played or was dropped)
  Counts counts_;
  bool have_arrival_ = false;
  uint32_t last_arrival_sequence_ = 0;
  uint64_t last_arrival_us_ = 0;
  double jitter_us_ = 0;

  // The decoded audio not pulled yet, in frames; written by pull(), read under mutex_.
  std::atomic<size_t> pending_frames_{0};

  // pull()'s own:
  AudioDecoder decoder_;
  std::vector<uint8_t> scratch_;  // the packet being decoded, capacity kMaxPacketBytes
  std::vector<float> pcm_;        // decoded, reserved for the decoder's largest output
  size_t pcm_read_ = 0;           // floats of pcm_ already pulled
};

}  // namespace vn::launcher
