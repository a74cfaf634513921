#include "core/session/frame_loop.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>

#include "core/base/log_limit.h"

namespace vn {
namespace {

using capture::CaptureStatus;

constexpr uint64_t kStatsWindowUs = 5'000'000;
constexpr uint64_t kSleepThresholdUs = 2000;  // sleep only when further than this from the slot
constexpr uint64_t kWakeEarlyUs = 1000;       // and wake this much before it to spin
constexpr uint64_t kRecreatedPauseUs = 200'000;
constexpr uint64_t kFailedPauseUs = 500'000;
// How long the screen must have been still before a repeat becomes a key
// frame, and the fewest repeats that count as still.
constexpr uint64_t kStillSettleUs = 100'000;
constexpr uint64_t kStillSettleMinRepeats = 2;

// Empties the record for the next capture, keeping its buffers.
void reset_frame(capture::CapturedFrame& frame) {
  std::vector<capture::DirtyRect> rects = std::move(frame.dirty_rects);
  rects.clear();
  frame = capture::CapturedFrame{};
  frame.dirty_rects = std::move(rects);
}

}  // namespace

FrameLoop::FrameLoop(const FrameLoopParts& parts, const FrameLoopSettings& settings, LoopClock& clock)
    : parts_(parts),
      clock_(clock),
      fps_(settings.fps),
      max_duration_sec_(settings.max_duration_sec),
      session_start_us_(settings.session_start_us) {
  if (fps_ == 0) {
    fps_ = 60;
    spdlog::warn("Session FPS was 0, clamping to {}", fps_);
  }
  interval_us_ = 1'000'000 / fps_;
  settle_repeats_ = std::max(kStillSettleMinRepeats, (uint64_t{fps_} * kStillSettleUs + 999'999) / 1'000'000);
}

FrameLoopTotals FrameLoop::run(const std::atomic<bool>& running) {
  next_us_ = clock_.now_us();
  window_start_us_ = next_us_;
  spdlog::info("Pipeline running — press Ctrl+C to stop");
  try {
    while (running.load()) {
      if (iterate() == Next::kEndSession) break;
    }
  } catch (const std::exception& e) {
    spdlog::error("Session pipeline exception: {} - cleaning up", e.what());
    parts_.flags->end_requested.exchange(true);
  } catch (...) {
    spdlog::error("Session pipeline threw unknown exception - cleaning up");
    parts_.flags->end_requested.exchange(true);
  }
  return totals_;
}

FrameLoop::Next FrameLoop::iterate() {
  if (!parts_.launcher_connected()) {
    spdlog::info("Launcher disconnected — ending session");
    parts_.flags->end_requested.exchange(true);
    return Next::kEndSession;
  }
  if (max_duration_sec_ != 0 && clock_.now_us() - session_start_us_ >= uint64_t{max_duration_sec_} * 1'000'000) {
    spdlog::info("Session reached max_duration_sec={} - ending", max_duration_sec_);
    parts_.flags->end_requested.exchange(true);
    return Next::kEndSession;
  }
  if (parts_.take_bitrate_request) {
    if (const uint32_t bitrate = parts_.take_bitrate_request(); bitrate != 0) {
      parts_.encoder->reconfigure_bitrate(bitrate);
      requested_bitrate_bps_ = bitrate;
    }
  }
  update_sender_pacing();
  if (parts_.flags->idr_requested.exchange(false)) {
    parts_.encoder->request_idr();
    spdlog::debug("IDR frame forced");
  }

  pace();
  if (!capture_into_frame()) return Next::kContinue;

  const uint64_t t0 = clock_.now_us();
  const bool encoded = parts_.encoder->encode(frame_, encoded_);
  if (!repeat_) parts_.capture->release_frame();
  const uint64_t t1 = clock_.now_us();
  totals_.stages.encode_us += t1 - t0;
  if (!encoded) {
    ++skipped_window_;
    return Next::kContinue;
  }

  if (!parts_.encryption->has_key()) {
    ++totals_.no_key_drops;
    if (log_occurrence(totals_.no_key_drops)) {
      spdlog::error("Video encryption key not set - dropping frame (total {})", totals_.no_key_drops);
    }
    return Next::kContinue;
  }
  send_frame(t1);
  log_stats_if_due();
  return Next::kContinue;
}

void FrameLoop::update_sender_pacing() {
  if (requested_bitrate_bps_ == 0 || !parts_.pace_sender) return;
  const VideoPacing pacing = VideoPacing::for_stream(requested_bitrate_bps_, parts_.packetizer->repair_ratio(), fps_);
  if (pacing == sender_pacing_) return;
  sender_pacing_ = pacing;
  parts_.pace_sender(pacing.bytes_per_second, pacing.burst_bytes);
}

void FrameLoop::pace() {
  const uint64_t now = clock_.now_us();
  uint64_t slot = next_us_;
  if (now > next_us_ + interval_us_) {
    slot = now;  // more than one interval late: restart the schedule instead of bursting
  } else if (now < next_us_) {
    if (next_us_ - now > kSleepThresholdUs) clock_.sleep_us(next_us_ - now - kWakeEarlyUs);
    while (clock_.now_us() < next_us_) clock_.spin();
  }
  next_us_ = slot + interval_us_;
}

// Captures (or repeats) a picture into frame_; false when this slot has
// nothing to encode.
bool FrameLoop::capture_into_frame() {
  reset_frame(frame_);
  const uint64_t t0 = clock_.now_us();
  const CaptureStatus status = parts_.capture->capture_frame(frame_);
  totals_.stages.capture_us += clock_.now_us() - t0;

  if (status == CaptureStatus::kNoChange) {
    ++no_change_run_;
    if (no_change_run_ % 50 == 0) spdlog::warn("DXGI: {} consecutive NoChange", no_change_run_);
    if (!have_frame_) return false;
    reset_frame(frame_);
    if (parts_.capture->repeat_last_frame(frame_) != CaptureStatus::kNewFrame) return false;
    // A screen that has settled gets a key frame, and another every two
    // seconds while it stays still, so a launcher that lost packets recovers
    // while nothing moves. Content that changes more slowly than the frame
    // rate (a 30 fps video in a 60 fps session) repeats single frames and
    // never settles: it gets no key frames from here.
    if (no_change_run_ == settle_repeats_ || no_change_run_ % (2 * uint64_t{fps_}) == 0) {
      parts_.encoder->request_idr();
    }
    repeat_ = true;
    return true;
  }

  no_change_run_ = 0;
  have_frame_ = true;
  switch (status) {
    case CaptureStatus::kRecreated:
      clock_.sleep_us(kRecreatedPauseUs);
      return false;
    case CaptureStatus::kFailed:
      ++skipped_window_;
      clock_.sleep_us(kFailedPauseUs);
      return false;
    case CaptureStatus::kNewFrame:
      break;
    default:
      ++skipped_window_;
      return false;
  }

  repeat_ = false;
  const uint64_t now = clock_.now_us();
  if (now > next_us_ + 2 * interval_us_) {
    // Captured too late to be worth encoding: skip it and rebase the schedule.
    next_us_ = now;
    parts_.capture->release_frame();
    ++skipped_window_;
    return false;
  }
  return true;
}

// Seals each packet straight into its datagram and hands the datagrams over
// in runs: every kRunLength datagrams and at each flush of the packetizer.
class FrameLoop::SealingSink final : public network::PacketSink {
 public:
  static constexpr size_t kRunLength = 32;

  SealingSink(FrameLoop& loop, uint64_t start_us) : loop_(loop), run_start_us_(start_us) {}

  void packet(const network::PacketHeader& header, std::span<const uint8_t> payload) override {
    if (loop_.run_.empty()) run_start_us_ = loop_.clock_.now_us();
    network::Datagram datagram(network::PacketHeader::kSize + payload.size() + network::Encryption::kTagSize);
    header.serialize_to(datagram.data());
    size_t sealed_length = 0;
    if (!loop_.parts_.encryption->encrypt_packet(header, payload.data(), payload.size(),
                                                 datagram.data() + network::PacketHeader::kSize, &sealed_length)) {
      uint32_t& drops = loop_.totals_.encrypt_drops;
      ++drops;
      if (log_occurrence(drops)) spdlog::warn("Dropping video packet (encrypt failed), total={}", drops);
      return;
    }
    datagram.resize(network::PacketHeader::kSize + sealed_length);
    loop_.run_.push_back(std::move(datagram));
    if (loop_.run_.size() >= kRunLength) flush();
  }

  void flush() override {
    if (loop_.run_.empty()) return;
    const uint64_t sealed_us = loop_.clock_.now_us();
    sealing_us += sealed_us - run_start_us_;
    handed += loop_.run_.size();
    loop_.parts_.send(loop_.run_);
    loop_.run_.clear();
    enqueue_us += loop_.clock_.now_us() - sealed_us;
  }

  uint64_t sealing_us = 0;  // from each run's first packet to its hand-over
  uint64_t enqueue_us = 0;
  size_t handed = 0;        // datagrams handed over

 private:
  FrameLoop& loop_;
  uint64_t run_start_us_;
};

void FrameLoop::send_frame(uint64_t encoded_at_us) {
  run_.clear();
  SealingSink sink(*this, encoded_at_us);
  parts_.packetizer->packetize(
      {encoded_.data, encoded_.frame_number, encoded_.capture_timestamp_us, encoded_.key_frame}, sink);
  const uint64_t done_us = clock_.now_us();
  const uint64_t total_us = done_us - encoded_at_us;
  totals_.stages.seal_us += sink.sealing_us;
  totals_.stages.enqueue_us += sink.enqueue_us;
  totals_.stages.packetize_us += total_us - std::min(total_us, sink.sealing_us + sink.enqueue_us);
  if (sink.handed == 0) {
    ++skipped_window_;  // nothing of it left: not a frame sent
    return;
  }
  ++totals_.stages.frames;
  totals_.queued_total += sink.handed;
  ++frames_window_;
  ++totals_.frames_total;

  if (repeat_ && frames_window_ % 10 == 1) {
    const uint64_t bytes = parts_.counters ? parts_.counters().video_bytes_sent : 0;
    spdlog::debug("Heartbeat sent: frame={} pkts={} bytes_total={}", encoded_.frame_number, sink.handed, bytes);
  }
}

void FrameLoop::log_stats_if_due() {
  const uint64_t now = clock_.now_us();
  const uint64_t elapsed = now - window_start_us_;
  if (elapsed < kStatsWindowUs) return;
  const MediaCounters c = parts_.counters ? parts_.counters() : MediaCounters{};
  spdlog::info(
      "Stats: {:.1f} fps, {} skipped, {:.1f} MB sent, pkts_queued={}, pkts_sent={}, send_errs={}, input={} applied, "
      "audio_sent={}",
      static_cast<double>(frames_window_) / (static_cast<double>(elapsed) / 1'000'000.0), skipped_window_,
      static_cast<double>(c.video_bytes_sent) / 1048576.0, totals_.queued_total, c.video_packets_sent,
      c.video_send_errors, c.input_events_applied, c.audio_packets_sent);
  frames_window_ = 0;
  skipped_window_ = 0;
  window_start_us_ = clock_.now_us();
}

}  // namespace vn
