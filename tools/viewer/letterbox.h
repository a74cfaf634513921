#pragma once

#include <cstdint>

namespace vn::viewer {

enum class Scale {
  kFit,     // as large as the window allows, aspect kept, centred (bars on two sides)
  kNative,  // one picture pixel per window pixel, centred; cropped when the window is smaller
};

// A rectangle in window pixels; x, y may be negative (a cropped native picture).
struct Placement {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const Placement&) const = default;
};

// Where a `picture_w` x `picture_h` picture goes in a `window_w` x `window_h`
// window. Empty (all zero) when either size has a zero side.
Placement place_picture(uint32_t picture_w, uint32_t picture_h, int window_w, int window_h, Scale scale);

}  // namespace vn::viewer
