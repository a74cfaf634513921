#pragma once

#include <optional>
#include <string>

namespace vn::launcher {

// What a person watching the stream wants to see, as plain numbers.
struct OverlayFigures {
  double fps = 0;                                // pictures presented per second
  double video_mbps = 0;                         // video received, Mbit/s
  double loss_before_fec_percent = 0;            // video packets lost on the way
  double loss_after_fec_percent = 0;             // ... and not rebuilt by FEC
  std::optional<double> round_trip_ms;           // empty: not measured yet
  std::optional<double> capture_to_present_ms;   // empty: unknown (other host)
  bool pointer_captured = false;
  std::string toggle_chord;                      // e.g. "Ctrl+Alt+G"; empty: none shown
};

// One short ASCII line for a title bar or an overlay, e.g.
//   "60 fps | 18.4 Mbit/s | loss 1.2% > 0.0% after FEC | rtt 3 ms |
//    capture to screen 21 ms | pointer captured (Ctrl+Alt+G releases)"
// Unknown figures are left out; NaN and negative figures read as 0.
std::string overlay_line(const OverlayFigures& figures);

}  // namespace vn::launcher
