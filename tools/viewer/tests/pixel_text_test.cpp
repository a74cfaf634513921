/*
 * Checks that the overlay's status line uses only characters the pixel font can draw. Also checks
 * the font's spacing, case folding, '?' fallback and size helpers.
 */
#include "pixel_text.h"

#include <gtest/gtest.h>

#include "viewer_overlay.h"

namespace vn::viewer {
namespace {

TEST(ViewerPixelText, EveryCharacterOfTheStatusLineHasAGlyph) {
  launcher::OverlayFigures figures;
  figures.fps = 59.9;
  figures.video_mbps = 18.4;
  figures.loss_before_fec_percent = 1.25;
  figures.round_trip_ms = 3;
  figures.capture_to_present_ms = 21;
  figures.toggle_chord = "Ctrl+Alt+Enter";
  for (const bool captured : {false, true}) {
    figures.pointer_captured = captured;
    const std::string line = launcher::overlay_line(figures);
    // Both capture states are checked, so the line built for either must stay within the font.
    for (const char c : line) EXPECT_TRUE(has_glyph(c)) << "'" << c << "' in " << line;
  }
  EXPECT_FALSE(has_glyph('~'));
  EXPECT_FALSE(has_glyph('?')) << "'?' is the stand-in, not a glyph of its own";
}

TEST(ViewerPixelText, GlyphsAdvanceByFourScaledPixels) {
  std::vector<Dot> one, two;
  text_dots("-", 10, 20, 3, one);
  ASSERT_EQ(one.size(), 3u) << "the minus: the middle row of three";
  // '-' lights row 2 only: y = 20 + 2*3 = 26, with columns at x 10 through 10 + 2*3 = 16.
  EXPECT_EQ(one[0], (Dot{10, 26, 3}));
  EXPECT_EQ(one[2], (Dot{16, 26, 3}));
  text_dots("--", 10, 20, 3, two);
  ASSERT_EQ(two.size(), 6u);
  // The fourth dot is the second glyph's first: x = 10 + 4*3 = 22.
  EXPECT_EQ(two[3], (Dot{22, 26, 3})) << "second glyph 4 x 3 pixels to the right";

  std::vector<Dot> upper, lower, unknown, question;
  text_dots("A", 0, 0, 1, upper);
  text_dots("a", 0, 0, 1, lower);
  EXPECT_EQ(upper, lower);
  text_dots("~", 0, 0, 1, unknown);
  text_dots("?", 0, 0, 1, question);
  EXPECT_EQ(unknown, question);

  EXPECT_EQ(text_width("", 3), 0);
  EXPECT_EQ(text_width("-", 3), 9);
  EXPECT_EQ(text_width("--", 3), 21) << "no gap after the last glyph";
  EXPECT_EQ(text_height(3), 15);
}

}  // namespace
}  // namespace vn::viewer
