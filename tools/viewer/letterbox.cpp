#include "letterbox.h"

namespace vn::viewer {

Placement place_picture(uint32_t picture_w, uint32_t picture_h, int window_w, int window_h, Scale scale) {
  if (picture_w == 0 || picture_h == 0 || window_w <= 0 || window_h <= 0) return {};
  const int64_t pw = picture_w, ph = picture_h, ww = window_w, wh = window_h;
  int64_t w = pw, h = ph;
  if (scale == Scale::kFit) {
    // Compare the aspect ratios exactly; the scaled side is rounded to the
    // nearest pixel and is never 0.
    if (pw * wh <= ww * ph) {  // the window is as wide or wider: full height
      h = wh;
      w = (pw * wh + ph / 2) / ph;
    } else {  // full width
      w = ww;
      h = (ph * ww + pw / 2) / pw;
    }
    if (w < 1) w = 1;
    if (h < 1) h = 1;
  }
  // Floor division, so a cropped picture stays centred to the pixel like a
  // letterboxed one.
  const auto half = [](int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  return {static_cast<int>(half(ww - w)), static_cast<int>(half(wh - h)), static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace vn::viewer
