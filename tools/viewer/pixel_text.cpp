/*
 * Draws text in a built-in 3x5 pixel font. Each character is case-folded to upper, looked up in a
 * fixed glyph table, and each lit cell becomes a square Dot of `scale` window pixels. Characters
 * without a glyph fall back to the '?' glyph. The width and height helpers use the same spacing,
 * so the layout matches the drawn dots.
 */
#include "pixel_text.h"

#include <array>
#include <cctype>
#include <cstdint>

namespace vn::viewer {
namespace {

constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;
// Each glyph uses its 3 columns plus one blank column; text_width drops that blank column after
// the last glyph.
constexpr int kAdvance = 4;

struct Glyph {
  char c;
  std::array<const char*, kGlyphHeight> rows;  // '#' lit, '.' not
};

// clang-format off
constexpr std::array kGlyphs = {
    Glyph{'0', {"###", "#.#", "#.#", "#.#", "###"}}, Glyph{'1', {".#.", "##.", ".#.", ".#.", "###"}},
    Glyph{'2', {"###", "..#", "###", "#..", "###"}}, Glyph{'3', {"###", "..#", "###", "..#", "###"}},
    Glyph{'4', {"#.#", "#.#", "###", "..#", "..#"}}, Glyph{'5', {"###", "#..", "###", "..#", "###"}},
    Glyph{'6', {"###", "#..", "###", "#.#", "###"}}, Glyph{'7', {"###", "..#", "..#", ".#.", ".#."}},
    Glyph{'8', {"###", "#.#", "###", "#.#", "###"}}, Glyph{'9', {"###", "#.#", "###", "..#", "###"}},
    Glyph{'A', {".#.", "#.#", "###", "#.#", "#.#"}}, Glyph{'B', {"##.", "#.#", "##.", "#.#", "##."}},
    Glyph{'C', {".##", "#..", "#..", "#..", ".##"}}, Glyph{'D', {"##.", "#.#", "#.#", "#.#", "##."}},
    Glyph{'E', {"###", "#..", "##.", "#..", "###"}}, Glyph{'F', {"###", "#..", "##.", "#..", "#.."}},
    Glyph{'G', {".##", "#..", "#.#", "#.#", ".##"}}, Glyph{'H', {"#.#", "#.#", "###", "#.#", "#.#"}},
    Glyph{'I', {"###", ".#.", ".#.", ".#.", "###"}}, Glyph{'J', {"..#", "..#", "..#", "#.#", ".#."}},
    Glyph{'K', {"#.#", "#.#", "##.", "#.#", "#.#"}}, Glyph{'L', {"#..", "#..", "#..", "#..", "###"}},
    Glyph{'M', {"#.#", "###", "###", "#.#", "#.#"}}, Glyph{'N', {"##.", "#.#", "#.#", "#.#", "#.#"}},
    Glyph{'O', {".#.", "#.#", "#.#", "#.#", ".#."}}, Glyph{'P', {"##.", "#.#", "##.", "#..", "#.."}},
    Glyph{'Q', {".#.", "#.#", "#.#", "##.", ".##"}}, Glyph{'R', {"##.", "#.#", "##.", "#.#", "#.#"}},
    Glyph{'S', {".##", "#..", ".#.", "..#", "##."}}, Glyph{'T', {"###", ".#.", ".#.", ".#.", ".#."}},
    Glyph{'U', {"#.#", "#.#", "#.#", "#.#", "###"}}, Glyph{'V', {"#.#", "#.#", "#.#", "#.#", ".#."}},
    Glyph{'W', {"#.#", "#.#", "###", "###", "#.#"}}, Glyph{'X', {"#.#", "#.#", ".#.", "#.#", "#.#"}},
    Glyph{'Y', {"#.#", "#.#", ".#.", ".#.", ".#."}}, Glyph{'Z', {"###", "..#", ".#.", "#..", "###"}},
    Glyph{' ', {"...", "...", "...", "...", "..."}}, Glyph{'.', {"...", "...", "...", "...", ".#."}},
    Glyph{',', {"...", "...", "...", ".#.", "#.."}}, Glyph{':', {"...", ".#.", "...", ".#.", "..."}},
    Glyph{'%', {"#.#", "..#", ".#.", "#..", "#.#"}}, Glyph{'|', {".#.", ".#.", ".#.", ".#.", ".#."}},
    Glyph{'<', {"..#", ".#.", "#..", ".#.", "..#"}}, Glyph{'>', {"#..", ".#.", "..#", ".#.", "#.."}},
    Glyph{'(', {"..#", ".#.", ".#.", ".#.", "..#"}}, Glyph{')', {"#..", ".#.", ".#.", ".#.", "#.."}},
    Glyph{'+', {"...", ".#.", "###", ".#.", "..."}}, Glyph{'-', {"...", "...", "###", "...", "..."}},
    Glyph{'/', {"..#", "..#", ".#.", "#..", "#.."}}, Glyph{'?', {"###", "..#", ".#.", "...", ".#."}},
};
// clang-format on

const Glyph* find(char c) {
  // The cast to unsigned char keeps bytes above 127 valid for toupper. Folding lets 'a' reuse the
  // 'A' glyph.
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Linear scan of the 50 table entries; the first match wins.
  for (const Glyph& glyph : kGlyphs) {
    if (glyph.c == upper) return &glyph;
  }
  return nullptr;
}

}  // namespace

// '?' is in the table but serves as the fallback, so it reports false even though find succeeds.
bool has_glyph(char c) { return c != '?' && find(c) != nullptr; }

void text_dots(std::string_view text, int x, int y, int scale, std::vector<Dot>& dots) {
  // '?' is in the table, so this lookup succeeds and `glyph` is never null below.
  static const Glyph* const unknown = find('?');
  for (const char c : text) {
    const Glyph* glyph = find(c);
    if (glyph == nullptr) glyph = unknown;
    for (int row = 0; row < kGlyphHeight; ++row) {
      for (int column = 0; column < kGlyphWidth; ++column) {
        // Dot origin is the cell's top left corner. For '-' at (10, 20), scale 3, only row 2 is
        // lit, so the dots are at x 10, 13, 16 and y 26.
        if (glyph->rows[row][column] == '#') dots.push_back({x + column * scale, y + row * scale, scale});
      }
    }
    // The advance is the same for every character, space included, so text stays on a fixed grid.
    x += kAdvance * scale;
  }
}

int text_width(std::string_view text, int scale) {
  // n glyphs span n*4-1 font pixels. "--" at scale 3 is (2*4-1)*3 = 21; empty text gives 0 rather
  // than -3.
  return text.empty() ? 0 : (static_cast<int>(text.size()) * kAdvance - (kAdvance - kGlyphWidth)) * scale;
}

int text_height(int scale) { return kGlyphHeight * scale; }

}  // namespace vn::viewer
