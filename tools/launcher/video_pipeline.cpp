/*
 * Implements VideoPipeline. Each datagram is authenticated with the video key, may be dropped to
 * simulate loss, and is fed to the FrameAssembler. Packet arrivals feed the loss meter and arrival
 * offset, and each completed frame is counted, optionally written raw, timed for latency and
 * jitter, and decoded. chain_intact_ and last_decode_ok_ carry decoder history across frames,
 * deciding whether a refusal is reported as a violation and whether it marks frames lost whole.
 * settle is called as time passes, and finish at the end.
 */
#include "video_pipeline.h"

#include <sodium.h>

#include <algorithm>

#include "media_auth.h"

namespace vn::launcher {
namespace {

// Capture-to-complete samples beyond this are clock mismatches (agent on
// another host), not latencies.
constexpr uint64_t kMaxLatencyUs = 60'000'000;

}  // namespace

// assembler_ is built from the member copy video_key_, which is initialized first only because it
// is declared before assembler_. The drop percentage is clamped to 0..100 and stored as a
// probability.
VideoPipeline::VideoPipeline(const StreamKey& video_key, const StreamKey& audio_key, double drop_pct, uint64_t seed,
                             std::ostream* h264_out, Events events)
    : video_key_(video_key),
      audio_key_(audio_key),
      assembler_(video_key_),
      h264_out_(h264_out),
      events_(std::move(events)),
      drop_probability_(std::clamp(drop_pct, 0.0, 100.0) / 100.0),
      random_(seed) {}

// Wipes both key copies before the memory is released.
VideoPipeline::~VideoPipeline() {
  sodium_memzero(video_key_.data(), video_key_.size());
  sodium_memzero(audio_key_.data(), audio_key_.size());
}

bool VideoPipeline::on_datagram(std::span<const uint8_t> datagram, uint64_t now_us) {
  // Counted before authentication, so these totals include forged and misrouted datagrams.
  ++counters_.datagrams;
  counters_.bytes += datagram.size();
  const auto header = open_datagram(video_key_, datagram, scratch_);
  if (!header) {
    // A datagram that fails with the video key but opens with the audio key is authentic but
    // misrouted. It is reported as a violation and still returns true.
    if (const auto audio = open_datagram(audio_key_, datagram, scratch_)) {
      events_.violation("audio-sealed datagram on the video port: " + describe(*audio, scratch_.size()));
      return true;
    }
    ++counters_.auth_failures;
    return false;
  }
  // Drops apply only to authentic packets, and the seeded generator makes a run's drop pattern
  // repeatable.
  if (drop_probability_ > 0 && uniform_(random_) < drop_probability_) {
    ++counters_.dropped_simulated;
    return true;
  }
  // Repair packets are not counted, and neither are packets dropped on purpose above.
  if ((header->flags & network::kFlagRepair) == 0) counters_.data_payload_bytes += scratch_.size();

  switch (assembler_.add_datagram(datagram, &frame_)) {
    case network::FrameAssembler::Result::kRejected:
      ++counters_.rejected_authentic;
      events_.violation("impossible video packet: " + describe(*header, scratch_.size()));
      return true;
    case network::FrameAssembler::Result::kDuplicate:
      ++counters_.duplicates;
      // Duplicates still reach the loss meter, which sees every authentic packet that was not
      // rejected or dropped.
      loss_.on_packet(header->frame_id, header->packet_index, header->packet_count, now_us);
      return true;
    case network::FrameAssembler::Result::kAccepted:
      loss_.on_packet(header->frame_id, header->packet_index, header->packet_count, now_us);
      // The arrival offset uses only packet 0 of a frame, and only when the agent stamped a
      // capture time.
      if (header->packet_index == 0 && header->timestamp_us != 0) arrival_offset_.add(header->timestamp_us, now_us);
      return true;
    case network::FrameAssembler::Result::kFrameComplete:
      loss_.on_packet(header->frame_id, header->packet_index, header->packet_count, now_us);
      if (header->packet_index == 0 && header->timestamp_us != 0) arrival_offset_.add(header->timestamp_us, now_us);
      loss_.on_complete(header->frame_id);
      on_frame(frame_, now_us);
      return true;
  }
  return true;
}

void VideoPipeline::on_frame(const network::FrameAssembler::Frame& frame, uint64_t now_us) {
  ++counters_.frames_complete;
  counters_.access_unit_bytes += frame.data.size();
  if (frame.rebuilt) ++counters_.frames_rebuilt;
  if (frame.key_frame) ++counters_.key_frames;
  if (h264_out_ != nullptr) {
    h264_out_->write(reinterpret_cast<const char*>(frame.data.data()), static_cast<std::streamsize>(frame.data.size()));
  }
  if (frame.capture_timestamp_us != 0) {
    // Samples where the clock runs backwards, or more than 60 s apart, are treated as clock
    // mismatches and left out of latency. Jitter still gets them below.
    if (now_us >= frame.capture_timestamp_us && now_us - frame.capture_timestamp_us <= kMaxLatencyUs) {
      latency_.add(now_us - frame.capture_timestamp_us);
      latency_window_sum_us_ += now_us - frame.capture_timestamp_us;
      ++latency_window_count_;
    }
    jitter_.add(frame.capture_timestamp_us, now_us);
  }

  // A key frame restores the chain; otherwise any gap in ids breaks it. Example: after frame 7, a
  // non-key frame 9 sets the chain to broken.
  if (frame.key_frame) {
    chain_intact_ = true;
  } else if (!have_last_frame_ || frame.frame_id != last_frame_id_ + 1) {
    chain_intact_ = false;
  }
  have_last_frame_ = true;
  last_frame_id_ = frame.frame_id;

  // A decoded picture replaces the previous one along with its frame id and capture time.
  if (decoder_.decode(frame.data, picture_)) {
    have_picture_ = true;
    picture_frame_id_ = frame.frame_id;
    picture_capture_us_ = frame.capture_timestamp_us;
    ++counters_.frames_decoded;
    last_decode_ok_ = true;
    if (events_.frame_decoded) events_.frame_decoded();
    return;
  }
  // No picture and no refusal: the chain and decode state stay as they were.
  if (!decoder_.refused()) return;  // a unit without a picture
  ++counters_.decode_refused;
  // After a picture that decoded, a refusal means a reference is missing: ids
  // never seen just before this frame were frames lost whole.
  if (last_decode_ok_) loss_.on_reference_missing(frame.frame_id);
  last_decode_ok_ = false;
  // A refusal is blamed on the agent only when every reference since a key frame is known to have
  // arrived.
  if (chain_intact_) {
    events_.violation("decoder refused frame " + std::to_string(frame.frame_id) + " (" +
                      std::to_string(frame.data.size()) + " bytes) with every reference present");
  }
  chain_intact_ = false;
  // Any refusal breaks the chain and asks for a key frame, which restores it.
  if (events_.need_key_frame) events_.need_key_frame();
}

// Returns the mean latency of the current window and resets it. Example: 30000 µs over 2 frames
// gives 15 ms.
std::optional<double> VideoPipeline::take_latency_window_ms() {
  if (latency_window_count_ == 0) return std::nullopt;
  const double mean_ms = double(latency_window_sum_us_) / double(latency_window_count_) / 1000.0;
  latency_window_sum_us_ = 0;
  latency_window_count_ = 0;
  return mean_ms;
}

// A frame that arrived in part and could not be rebuilt asks for a key frame
// at once. A frame id never seen may be a picture the encoder skipped; if it
// was lost whole, the decoder refuses the next frame, which asks then.
void VideoPipeline::settle(uint64_t now_us) {
  // A key frame is requested only when settling found at least one frame lost.
  if (loss_.settle(now_us) > 0 && events_.need_key_frame) events_.need_key_frame();
}

void VideoPipeline::finish(uint64_t now_us) {
  // Settles first so finished frames are counted, then drops frames still in flight so they never
  // count as lost.
  loss_.settle(now_us);
  loss_.discard_open();
}

}  // namespace vn::launcher
