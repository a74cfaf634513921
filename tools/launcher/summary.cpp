/*
 * Renders a Summary two ways: summary_text as aligned, human-readable lines and summary_json as
 * one compact JSON object. recovery_second finds from the per-second figures when the stream
 * became healthy for good. Empty optionals print as "n/a" or a fallback word in the text and as
 * null in the JSON. The helpers in the anonymous namespace handle the number formatting and that
 * optional handling.
 */
#include "summary.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace vn::launcher {
namespace {

// Fixed decimals through printf: fixed(29.52, 1) gives "29.5".
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

std::string optional_ms(const std::optional<double>& value) { return value ? fixed(*value, 2) + " ms" : "n/a"; }

// "-9.0 dBFS (last second)", or `absent`.
std::string last_second(const std::optional<double>& value, const char* unit, const char* absent) {
  return value ? fixed(*value, 1) + unit + " (last second)" : absent;
}

// An empty optional becomes JSON null instead of being left out, so the key is always present.
template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::string summary_text(const Summary& s) {
  std::string out;
  auto line = [&out](const char* name, const std::string& value) {
    char label[32];
    // Pads the label to 22 characters so that every value starts in the same column.
    std::snprintf(label, sizeof(label), "%-22s", name);
    out += label;
    out += value;
    out += '\n';
  };
  // For example "duration reached (exit 0)".
  line("end", s.end_reason + " (exit " + std::to_string(s.exit_code) + ")");
  line("streaming time", fixed(s.streaming_s, 2) + " s");
  line("frames complete", std::to_string(s.frames_complete) + " (key " + std::to_string(s.key_frames) +
                              ", rebuilt by FEC " + std::to_string(s.frames_rebuilt) + ")");
  line("frames decoded", std::to_string(s.frames_decoded) + " (" + fixed(s.fps, 1) + " fps)");
  line("frames lost after FEC", std::to_string(s.frames_lost) + " (and " + std::to_string(s.frames_skipped) +
                                    " skipped by the encoder)");
  line("video bitrate", fixed(s.video_mbps, 2) + " Mbit/s");
  line("datagrams received", std::to_string(s.datagrams_received) + " (video " + std::to_string(s.video_datagrams) +
                                 ", dropped on purpose " + std::to_string(s.dropped_simulated) + ", duplicates " +
                                 std::to_string(s.duplicates) + ")");
  line("loss before FEC", fixed(s.loss_before_fec_pct, 2) + " %");
  line("auth failures", std::to_string(s.auth_failures));
  line("audio packets", std::to_string(s.audio_packets));
  line("audio gaps", std::to_string(s.audio_gaps) + " missing (concealed " + std::to_string(s.audio_concealed) +
                         ", late " + std::to_string(s.audio_late) + ")");
  line("audio decode errors", std::to_string(s.audio_decode_errors));
  line("audio level", last_second(s.audio_level_dbfs, " dBFS", "nothing heard"));
  line("audio dominant freq", last_second(s.audio_dominant_hz, " Hz", "none"));
  line("audio/video offset", optional_ms(s.audio_video_offset_ms) + " (mean arrival - timestamp, audio minus video)");
  line("key frame requests", std::to_string(s.idr_requests));
  line("input records sent", std::to_string(s.input_records_sent));
  // The rate-control line appears only when the controller existed, because only then is its
  // target set.
  if (s.rate_target_kbps) {
    line("rate control", std::to_string(*s.rate_target_kbps) + " kbit/s at the end, " +
                             std::to_string(s.rate_decreases) + " down, " + std::to_string(s.rate_increases) +
                             " up, last decrease at " + std::to_string(s.rate_last_decrease_s) + " s; " +
                             (s.recovered_at_s ? "healthy from " + std::to_string(*s.recovered_at_s) + " s"
                                               : std::string("not healthy at the end")));
  }
  line("latency p50 / p99", optional_ms(s.latency_p50_ms) + " / " + optional_ms(s.latency_p99_ms) + " (" +
                                std::to_string(s.latency_samples) +
                                " frames; capture to complete, valid only with the agent on this host)");
  line("jitter", fixed(s.jitter_ms, 2) + " ms");
  line("round trip", optional_ms(s.rtt_ms));
  if (s.last_picture_rgb) {
    const auto& rgb = *s.last_picture_rgb;
    line("picture", std::to_string(s.picture_width) + "x" + std::to_string(s.picture_height) + ", mean RGB " +
                        fixed(rgb[0], 1) + " " + fixed(rgb[1], 1) + " " + fixed(rgb[2], 1));
  } else {
    line("picture", "none decoded");
  }
  if (!s.png_path.empty()) line("png", s.png_path);
  if (!s.h264_path.empty()) line("h264", s.h264_path);
  if (!s.wav_path.empty()) {
    line("wav", s.wav_path + " (" + fixed(s.wav_seconds, 2) + " s" + (s.wav_capped ? ", capped" : "") + ")");
  }
  line("protocol violations", std::to_string(s.violations));
  for (const std::string& message : s.violation_messages) line("  violation", message);
  return out;
}

// Finds the start of the healthy run that lasts to the end. The reference is the mean fps of the
// last 5 seconds, and a second is healthy at broken_pct ≤ 5 with fps ≥ 75 % of that mean. Example:
// 10 seconds, the last four at 30 fps and 0 % broken, and second 5 at 25 fps and 10 % broken. The
// tail mean is then 29 and the threshold 21.75, so the walk stops at second 5 and returns 6.
std::optional<size_t> recovery_second(const std::vector<SecondFigures>& seconds) {
  constexpr size_t kTail = 5;
  // Fewer than 5 seconds give no tail to compare with.
  if (seconds.size() < kTail) return std::nullopt;
  double tail_fps = 0;
  for (size_t i = seconds.size() - kTail; i < seconds.size(); ++i) tail_fps += seconds[i].decoded_fps / kTail;
  const auto healthy = [&](const SecondFigures& s) { return s.broken_pct <= 5.0 && s.decoded_fps >= 0.75 * tail_fps; };
  size_t first = seconds.size();
  while (first > 0 && healthy(seconds[first - 1])) --first;
  // The last second itself is unhealthy: not recovered.
  if (first == seconds.size()) return std::nullopt;
  return first;
}

std::string summary_json(const Summary& s) {
  nlohmann::json rgb = nullptr;
  nlohmann::json seconds = nlohmann::json::array();
  for (const SecondFigures& f : s.seconds) {
    seconds.push_back({{"decoded_fps", f.decoded_fps},
                       {"delivered_kbps", f.delivered_kbps},
                       {"loss_before_fec_pct", f.loss_before_fec_pct},
                       {"broken_pct", f.broken_pct},
                       {"latency_ms", or_null(f.latency_ms)},
                       {"target_kbps", f.target_kbps}});
  }
  // Stays null unless a picture was decoded.
  if (s.last_picture_rgb) rgb = {(*s.last_picture_rgb)[0], (*s.last_picture_rgb)[1], (*s.last_picture_rgb)[2]};
  const nlohmann::json object = {
      {"end_reason", s.end_reason},
      {"exit_code", s.exit_code},
      {"streaming_s", s.streaming_s},
      {"frames_complete", s.frames_complete},
      {"frames_decoded", s.frames_decoded},
      {"fps", s.fps},
      {"video_mbps", s.video_mbps},
      {"datagrams_received", s.datagrams_received},
      {"video_datagrams", s.video_datagrams},
      {"dropped_simulated", s.dropped_simulated},
      {"loss_before_fec_pct", s.loss_before_fec_pct},
      {"frames_lost", s.frames_lost},
      {"frames_skipped", s.frames_skipped},
      {"frames_rebuilt", s.frames_rebuilt},
      {"key_frames", s.key_frames},
      {"auth_failures", s.auth_failures},
      {"audio_packets", s.audio_packets},
      {"audio_gaps", s.audio_gaps},
      {"audio_concealed", s.audio_concealed},
      {"audio_late", s.audio_late},
      {"audio_decode_errors", s.audio_decode_errors},
      {"audio_level_dbfs", or_null(s.audio_level_dbfs)},
      {"audio_dominant_hz", or_null(s.audio_dominant_hz)},
      {"audio_video_offset_ms", or_null(s.audio_video_offset_ms)},
      {"duplicates", s.duplicates},
      {"idr_requests", s.idr_requests},
      {"input_records_sent", s.input_records_sent},
      {"rate_target_kbps", or_null(s.rate_target_kbps)},
      {"rate_decreases", s.rate_decreases},
      {"rate_increases", s.rate_increases},
      {"rate_last_decrease_s", s.rate_last_decrease_s},
      {"recovered_at_s", or_null(s.recovered_at_s)},
      {"seconds", seconds},
      {"latency_p50_ms", or_null(s.latency_p50_ms)},
      {"latency_p99_ms", or_null(s.latency_p99_ms)},
      {"latency_samples", s.latency_samples},
      {"latency_same_host_only", true},
      {"jitter_ms", s.jitter_ms},
      {"rtt_ms", or_null(s.rtt_ms)},
      {"picture_width", s.picture_width},
      {"picture_height", s.picture_height},
      {"last_picture_rgb", rgb},
      {"png_path", s.png_path},
      {"h264_path", s.h264_path},
      {"wav_path", s.wav_path},
      {"wav_seconds", s.wav_seconds},
      {"wav_capped", s.wav_capped},
      {"violations", s.violations},
      {"violation_messages", s.violation_messages},
  };
  // Compact output (indent -1); invalid UTF-8, for example in a violation message, is replaced
  // instead of throwing.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vn::launcher
