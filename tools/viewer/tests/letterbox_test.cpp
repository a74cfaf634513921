/*
 * Checks place_picture for fit and native scaling, the rounding and flooring of leftover pixels,
 * and the empty result for zero or negative sizes.
 */
#include "letterbox.h"

#include <gtest/gtest.h>

namespace vn::viewer {
namespace {

TEST(ViewerLetterbox, FitKeepsTheAspectAndCentres) {
  struct Case {
    const char* what;
    uint32_t pw, ph;
    int ww, wh;
    Placement want;
  };
  // Square window traced: 1280*1000 > 1000*720, so full width; h = (720*1000 + 640)/1280 = 563 and
  // y = (1000-563)/2 = 218 floored. Narrow window: h = (720*100 + 640)/1280 = 56 and y =
  // (720-56)/2 = 332. Sliver: h = (100 + 5000)/10000 = 0, raised to 1, and y = 99/2 = 49.
  const Case cases[] = {
      {"same size", 1280, 720, 1280, 720, {0, 0, 1280, 720}},
      {"same aspect, larger", 1280, 720, 1920, 1080, {0, 0, 1920, 1080}},
      {"square window: bars above and below", 1280, 720, 1000, 1000, {0, 218, 1000, 563}},
      {"wide window: bars left and right", 1280, 720, 2000, 720, {360, 0, 1280, 720}},
      {"narrow window", 1280, 720, 100, 720, {0, 332, 100, 56}},
      {"odd leftover: the extra pixel goes right", 4, 4, 5, 4, {0, 0, 4, 4}},
      {"a sliver of a picture is at least 1 pixel", 10000, 1, 100, 100, {0, 49, 100, 1}},
      {"one-pixel window", 1920, 1080, 1, 1, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(place_picture(c.pw, c.ph, c.ww, c.wh, Scale::kFit), c.want) << c.what;
}

TEST(ViewerLetterbox, NativeCentresAndCropsAtOnePixelPerPixel) {
  EXPECT_EQ(place_picture(1280, 720, 1920, 1080, Scale::kNative), (Placement{320, 180, 1280, 720}));
  EXPECT_EQ(place_picture(1280, 720, 1280, 720, Scale::kNative), (Placement{0, 0, 1280, 720}));
  EXPECT_EQ(place_picture(1280, 720, 640, 360, Scale::kNative), (Placement{-320, -180, 1280, 720}));
  // The leftover of 4-5 = -1 floors to -1 rather than 0, matching how an odd positive leftover
  // puts the extra pixel on the right.
  EXPECT_EQ(place_picture(5, 5, 4, 4, Scale::kNative), (Placement{-1, -1, 5, 5})) << "floor, like the bars";
}

TEST(ViewerLetterbox, NothingToPlaceWithoutASize) {
  for (Scale scale : {Scale::kFit, Scale::kNative}) {
    EXPECT_EQ(place_picture(0, 720, 1280, 720, scale), Placement{});
    EXPECT_EQ(place_picture(1280, 0, 1280, 720, scale), Placement{});
    EXPECT_EQ(place_picture(1280, 720, 0, 720, scale), Placement{});
    EXPECT_EQ(place_picture(1280, 720, 1280, -5, scale), Placement{});
  }
}

}  // namespace
}  // namespace vn::viewer
