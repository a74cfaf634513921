/*
 * Checks that overlay_line renders OverlayFigures as one line. Fps and the two latencies are whole
 * numbers, Mbit/s and loss have one decimal (1.25 shows as 1.2), NaN or negative figures read as
 * 0, and round trip and capture-to-screen are left out when unset. The pointer state names
 * toggle_chord either as what releases the pointer or as what captures it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "viewer_overlay.h"

namespace vn::launcher {
namespace {

TEST(LauncherViewerOverlay, OneLineWithTheKnownFigures) {
  OverlayFigures figures;
  figures.fps = 59.94;
  figures.video_mbps = 18.44;
  figures.loss_before_fec_percent = 1.25;
  figures.loss_after_fec_percent = 0.04;
  figures.round_trip_ms = 3.4;
  figures.capture_to_present_ms = 21.3;
  figures.pointer_captured = true;
  figures.toggle_chord = "Ctrl+Alt+G";
  EXPECT_EQ(overlay_line(figures),
            "60 fps | 18.4 Mbit/s | loss 1.2% > 0.0% after FEC | rtt 3 ms | capture to screen 21 ms | "
            "pointer captured (Ctrl+Alt+G releases)");

  // Unknown figures are left out; nonsense reads as 0.
  OverlayFigures early;
  early.fps = std::nan("");
  early.video_mbps = -1;
  early.toggle_chord = "Ctrl+Alt+G";
  EXPECT_EQ(overlay_line(early), "0 fps | 0.0 Mbit/s | loss 0.0% > 0.0% after FEC | pointer free (Ctrl+Alt+G captures)");
}

}  // namespace
}  // namespace vn::launcher
