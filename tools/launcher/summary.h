#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vn::launcher {

// One second of the stream, as the launcher's once-a-second report saw it.
struct SecondFigures {
  double decoded_fps = 0;
  double delivered_kbps = 0;  // video datagrams that arrived
  double loss_before_fec_pct = 0;  // as the `stats` line reports it
  double broken_pct = 0;      // of the frames that arrived, those not rebuilt
  std::optional<double> latency_ms;  // mean capture-to-complete
  uint32_t target_kbps = 0;   // the rate control's target after the second; 0 without it
};

// The first second from which the stream stayed healthy to the end: no more
// than 5 % of the frames broken and at least 75 % of the decoded rate of the
// last 5 seconds, in each second. Empty when the last second was not (or
// there are fewer than 5).
std::optional<size_t> recovery_second(const std::vector<SecondFigures>& seconds);

// What a session amounted to. Rates are over the streaming time: from the
// first authentic media datagram to the end.
struct Summary {
  std::string end_reason;
  int exit_code = 0;
  double streaming_s = 0;

  uint64_t frames_complete = 0;
  uint64_t frames_decoded = 0;
  double fps = 0;         // decoded frames per second
  double video_mbps = 0;  // complete access units' bytes, Mbit/s
  uint64_t datagrams_received = 0;  // video + audio ports, before simulated loss
  uint64_t video_datagrams = 0;
  uint64_t dropped_simulated = 0;
  double loss_before_fec_pct = 0;  // see LossMeter for what counts as expected
  uint64_t frames_lost = 0;        // arrived in part and could not be rebuilt, or lost whole
  uint64_t frames_skipped = 0;     // ids never seen that the decoder did not miss: encoder skips
  uint64_t frames_rebuilt = 0;     // completed thanks to repair packets
  uint64_t key_frames = 0;
  uint64_t auth_failures = 0;      // both ports
  uint64_t audio_packets = 0;       // authentic, well-formed
  uint64_t audio_gaps = 0;          // sequence numbers missing between those received
  uint64_t audio_concealed = 0;     // missing packets filled by loss concealment or FEC
  uint64_t audio_late = 0;          // behind the sequence already played: discarded
  uint64_t audio_decode_errors = 0;
  std::optional<double> audio_level_dbfs;   // RMS over the last second heard, floor -120
  std::optional<double> audio_dominant_hz;  // left channel, last second; empty for silence
  std::optional<double> audio_video_offset_ms;  // mean (arrival - timestamp), audio minus video
  uint64_t duplicates = 0;
  uint64_t idr_requests = 0;
  uint64_t input_records_sent = 0;  // input script records the socket took

  // With --rate-control: the bitrate asked for last (kbit/s), how often it
  // went down and up, and the streaming second of the last decrease.
  std::optional<uint32_t> rate_target_kbps;
  uint32_t rate_decreases = 0;
  uint32_t rate_increases = 0;
  uint32_t rate_last_decrease_s = 0;
  // The stream's seconds (the first kMaxSeconds) and the one from which it
  // stayed healthy (see recovery_second).
  static constexpr size_t kMaxSeconds = 3600;
  std::vector<SecondFigures> seconds;
  std::optional<size_t> recovered_at_s;

  std::optional<double> latency_p50_ms;  // capture to complete, agent's monotonic clock
  std::optional<double> latency_p99_ms;
  uint64_t latency_samples = 0;
  double jitter_ms = 0;
  std::optional<double> rtt_ms;  // latest ping round trip

  uint32_t picture_width = 0;
  uint32_t picture_height = 0;
  std::optional<std::array<double, 3>> last_picture_rgb;  // mean R, G, B of the last picture
  std::string png_path;   // empty when none was written
  std::string h264_path;  // empty when none was written
  std::string wav_path;   // empty when none was written
  double wav_seconds = 0;  // of audio in it
  bool wav_capped = false;  // the audio went on past the file's limit

  uint64_t violations = 0;
  std::vector<std::string> violation_messages;  // the first few
};

// A few aligned "name  value" lines, ending in a line feed.
std::string summary_text(const Summary& summary);
// One compact JSON object (no line feed); absent values are null.
std::string summary_json(const Summary& summary);

}  // namespace vn::launcher
