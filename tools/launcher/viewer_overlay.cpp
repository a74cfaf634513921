/*
 * Builds the status line from OverlayFigures: fps, video rate and the loss pair, then the round
 * trip and capture-to-present delay only when present, then the pointer state with an optional
 * chord hint. Each figure passes through shown, and append joins the pieces with " | ".
 */
#include "viewer_overlay.h"

#include <cmath>
#include <cstdio>

namespace vn::launcher {
namespace {

// A figure as shown: never negative, NaN or absurdly wide.
double shown(double value) {
  // The negated comparison also catches NaN, which fails every comparison.
  if (!(value > 0)) return 0;
  // The 1e9 cap keeps even the widest figure well inside the 64-byte buffer.
  return value < 1e9 ? value : 1e9;
}

void append(std::string& line, const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, shown(value));
  if (!line.empty()) line += " | ";
  line += text;
}

}  // namespace

std::string overlay_line(const OverlayFigures& figures) {
  std::string line;
  append(line, "%.0f fps", figures.fps);
  append(line, "%.1f Mbit/s", figures.video_mbps);
  char loss[96];
  std::snprintf(loss, sizeof(loss), "loss %.1f%% > %.1f%% after FEC", shown(figures.loss_before_fec_percent),
                shown(figures.loss_after_fec_percent));
  // Joined unconditionally because the fps part already made the line non-empty.
  line += " | ";
  line += loss;
  if (figures.round_trip_ms) append(line, "rtt %.0f ms", *figures.round_trip_ms);
  if (figures.capture_to_present_ms) append(line, "capture to screen %.0f ms", *figures.capture_to_present_ms);
  line += figures.pointer_captured ? " | pointer captured" : " | pointer free";
  if (!figures.toggle_chord.empty()) {
    // The hint says what the chord would do next: release when captured, capture otherwise.
    line += " (" + figures.toggle_chord + (figures.pointer_captured ? " releases)" : " captures)");
  }
  return line;
}

}  // namespace vn::launcher
