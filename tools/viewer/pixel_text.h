#pragma once

#include <string_view>
#include <vector>

namespace vn::viewer {

// A filled square of `size` x `size` window pixels at (x, y).
struct Dot {
  int x = 0;
  int y = 0;
  int size = 0;
  bool operator==(const Dot&) const = default;
};

// Text in a built-in 3x5 pixel font (upper case; letters of either case, the
// digits, space and . , : % | < > ( ) + - / ; any other character shows as
// '?'), each font pixel `scale` window pixels, glyphs 4 font pixels apart.
// Appends the lit pixels of `text` with its top left corner at (x, y).
void text_dots(std::string_view text, int x, int y, int scale, std::vector<Dot>& dots);

// Width and height in window pixels of `text` as text_dots draws it.
int text_width(std::string_view text, int scale);
int text_height(int scale);

// Whether the font has a glyph of its own for `c` (not the '?').
bool has_glyph(char c);

}  // namespace vn::viewer
