// The end of a session: the pipelines' counts into a Summary, the PNG, the
// raw stream file and the WAV file closed, the exit code chosen.
#include <ostream>

#include "picture_rgb.h"
#include "png_writer.h"
#include "session.h"

namespace vn::launcher {

// Called only for a ready session, which guarantees that video_ and audio_ exist.
void Session::build_summary() {
  Summary& s = summary_;
  // Called first, with the session's end time, before any counter is read.
  video_->finish(end_us_);
  if (h264_file_.is_open()) {
    h264_file_.close();
    // The path is recorded only if the close succeeded, so the summary never names a file whose
    // write failed.
    if (h264_file_) s.h264_path = options_.h264_path;
    else *err_ << "launcher: writing " << options_.h264_path << " failed\n";
  }
  if (wav_.is_open()) {
    std::string error;
    if (wav_.close(error)) s.wav_path = options_.wav_path;
    else *err_ << "launcher: " << error << "\n";
    // Computed from the frames written even when the close failed.
    s.wav_seconds = double(wav_.frames_written()) / WavWriter::kSampleRate;
    s.wav_capped = wav_.capped();
  }
  const VideoCounters& v = video_->counters();
  const LossMeter::Counts& loss = video_->loss().totals();
  s.end_reason = end_reason_;
  // Streaming time runs from the first media to finish. Without media it is 0, which keeps fps and
  // bitrate at 0. Example: 600 frames over 20 s give 30 fps, and 5'000'000 access-unit bytes over
  // 20 s give 2 Mbit/s.
  s.streaming_s = first_media_us_ == 0 ? 0.0 : double(end_us_ - first_media_us_) / 1e6;
  s.frames_complete = v.frames_complete;
  s.frames_decoded = v.frames_decoded;
  s.fps = s.streaming_s > 0 ? double(v.frames_decoded) / s.streaming_s : 0;
  s.video_mbps = s.streaming_s > 0 ? double(v.access_unit_bytes) * 8 / s.streaming_s / 1e6 : 0;
  s.video_datagrams = v.datagrams;
  s.datagrams_received = v.datagrams + audio_->datagrams();
  s.dropped_simulated = v.dropped_simulated;
  s.loss_before_fec_pct = loss.loss_pct();
  s.frames_lost = loss.frames_lost;
  s.frames_skipped = loss.frames_skipped;
  s.frames_rebuilt = v.frames_rebuilt;
  s.key_frames = v.key_frames;
  s.auth_failures = v.auth_failures + audio_->auth_failures();
  s.audio_packets = audio_->packets();
  if (audio_listener_) {
    const AudioDecoder::Counts& a = audio_listener_->counts();
    s.audio_gaps = a.gaps;
    s.audio_concealed = a.concealed;
    s.audio_late = a.late;
    s.audio_decode_errors = a.decode_errors;
    s.audio_level_dbfs = audio_listener_->level_dbfs();
    s.audio_dominant_hz = audio_listener_->dominant_hz();
    // Audio's mean arrival offset minus video's, so a positive value means audio arrives later
    // relative to its timestamps.
    s.audio_video_offset_ms = offset_difference_ms(audio_listener_->arrival_offset(), video_->arrival_offset());
  }
  s.duplicates = v.duplicates;
  s.idr_requests = idr_requests_;
  if (rate_) {
    s.rate_target_kbps = rate_->target_kbps();
    s.rate_decreases = rate_->decreases();
    s.rate_increases = rate_->increases();
    s.rate_last_decrease_s = rate_->last_decrease_second();
  }
  s.seconds = seconds_;
  s.recovered_at_s = recovery_second(seconds_);
  s.input_records_sent = input_sender_ ? input_sender_->records_sent() : 0;
  s.latency_p50_ms = video_->latency().percentile_ms(50);
  s.latency_p99_ms = video_->latency().percentile_ms(99);
  s.latency_samples = video_->latency().count();
  s.jitter_ms = video_->jitter().jitter_ms();
  if (rtt_ms_ >= 0) s.rtt_ms = rtt_ms_;

  // Only the last decoded picture is summarised: its size, its mean RGB and, if asked for, a PNG.
  if (const DecodedPicture* picture = video_->picture()) {
    s.picture_width = picture->width;
    s.picture_height = picture->height;
    const std::vector<uint8_t> rgb = i420_to_rgb(*picture);
    s.last_picture_rgb = mean_rgb(rgb);
    std::string error;
    if (!options_.png_path.empty()) {
      if (write_png(options_.png_path, picture->width, picture->height, rgb, error)) s.png_path = options_.png_path;
      else *err_ << "launcher: " << error << "\n";
    }
  } else if (!options_.png_path.empty()) {
    *err_ << "launcher: no picture decoded; " << options_.png_path << " not written\n";
  }

  s.violations = violations_;
  s.violation_messages = violation_messages_;
  // Exit code priority: an earlier failure, then any violation, then no media, else 0.
  if (fail_code_ >= 0) s.exit_code = fail_code_;
  else if (violations_ > 0) s.exit_code = kExitViolation;
  else if (first_media_us_ == 0) s.exit_code = kExitNoMedia;
  else s.exit_code = kExitOk;
}

}  // namespace vn::launcher
