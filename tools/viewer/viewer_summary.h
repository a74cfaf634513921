#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio_jitter_buffer.h"

namespace vn::viewer {

// The viewer's own end figures, printed after the launcher's summary.
struct ViewerFigures {
  uint64_t frames_presented = 0;
  uint64_t frames_replaced = 0;  // decoded but replaced by a newer picture before they were shown
  uint64_t upload_failures = 0;
  std::optional<double> present_p50_ms;  // capture to present; same host only
  std::optional<double> present_p99_ms;
  uint64_t present_samples = 0;
  std::optional<launcher::AudioJitterBuffer::Stats> audio_out;  // empty: no sound device
};

// Lines in the launcher's "name  value" layout, ending in a line feed.
std::string viewer_summary_text(const ViewerFigures& figures);
// Adds the figures to the launcher's JSON summary at `path` (keys
// frames_presented, frames_replaced_unshown, present_upload_failures,
// present_latency_p50_ms / _p99_ms / _samples, audio_out_* or null). False,
// the reason in `error`, when the file cannot be read or written.
bool add_viewer_summary_json(const std::string& path, const ViewerFigures& figures, std::string& error);

}  // namespace vn::viewer
