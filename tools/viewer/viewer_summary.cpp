/*
 * Formats the viewer's end figures in two forms. The first is text lines padded to the launcher's
 * name column. The second is extra keys merged into the launcher's existing JSON summary file.
 * Missing latency or sound figures appear as "n/a" or "none" in the text and as null in the JSON,
 * so the same keys are written either way. Three jitter-buffer counters (overflow drops,
 * duplicates and oversize packets) are summed into one dropped figure in both forms.
 */
#include "viewer_summary.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vn::viewer {
namespace {

std::string ms(const std::optional<double>& value) {
  if (!value) return "n/a";
  char text[32];
  // For example, 12.345 becomes "12.35 ms".
  std::snprintf(text, sizeof(text), "%.2f ms", *value);
  return text;
}

std::string line(const char* name, const std::string& value) {
  char label[32];
  // Names are left-aligned in a 22-character column, so "sound out" gets 13 spaces after it; a
  // longer name pushes the value right rather than being cut.
  std::snprintf(label, sizeof(label), "%-22s", name);
  return label + value + "\n";
}

}  // namespace

std::string viewer_summary_text(const ViewerFigures& f) {
  std::string out = line("frames presented", std::to_string(f.frames_presented) + " (replaced before shown " +
                                                  std::to_string(f.frames_replaced) + ", upload failures " +
                                                  std::to_string(f.upload_failures) + ")");
  out += line("present p50 / p99", ms(f.present_p50_ms) + " / " + ms(f.present_p99_ms) + " (" +
                                       std::to_string(f.present_samples) +
                                       " frames; capture to present, valid only with the agent on this host)");
  // An empty audio_out means no jitter buffer existed.
  if (!f.audio_out) return out + line("sound out", "none (no sound device, or --no-audio)");
  const launcher::AudioJitterBuffer::Counts& c = f.audio_out->counts;
  return out + line("sound out", std::to_string(c.played) + " packets played (concealed " +
                                     std::to_string(c.concealed) + ", late " + std::to_string(c.late) +
                                     ", dropped " + std::to_string(c.overflow_dropped + c.duplicates + c.oversize) +
                                     ", underruns " + std::to_string(c.underruns) + ")");
}

bool add_viewer_summary_json(const std::string& path, const ViewerFigures& f, std::string& error) {
  nlohmann::json summary;
  {
    std::ifstream in(path);
    // Exceptions are off, so a missing or malformed file yields a discarded value rather than a
    // throw; that value fails the object check below.
    summary = nlohmann::json::parse(in, nullptr, false);
  }
  // This also rejects valid JSON that is not an object, such as an array.
  if (!summary.is_object()) {
    error = "cannot read the summary " + path;
    return false;
  }
  const auto or_null = [](const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  summary["frames_presented"] = f.frames_presented;
  summary["frames_replaced_unshown"] = f.frames_replaced;
  summary["present_upload_failures"] = f.upload_failures;
  summary["present_latency_p50_ms"] = or_null(f.present_p50_ms);
  summary["present_latency_p99_ms"] = or_null(f.present_p99_ms);
  summary["present_latency_samples"] = f.present_samples;
  if (f.audio_out) {
    const launcher::AudioJitterBuffer::Counts& c = f.audio_out->counts;
    summary["audio_out_played"] = c.played;
    summary["audio_out_concealed"] = c.concealed;
    summary["audio_out_late"] = c.late;
    summary["audio_out_dropped"] = c.overflow_dropped + c.duplicates + c.oversize;
    summary["audio_out_underruns"] = c.underruns;
  } else {
    for (const char* key : {"audio_out_played", "audio_out_concealed", "audio_out_late", "audio_out_dropped",
                            "audio_out_underruns"}) {
      summary[key] = nullptr;
    }
  }
  // The file is rewritten whole: the launcher's keys are kept and the viewer's are added or
  // overwritten.
  std::ofstream out(path, std::ios::trunc);
  out << summary.dump() << "\n";
  out.close();
  // close flushes the buffered text, so the stream's state afterwards reflects any write error.
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace vn::viewer
