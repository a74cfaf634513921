#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "encode/i420_convert.h"

// Fixtures shared by the colour conversion tests.
namespace vn::encode {

// A 4-byte-a-pixel source picture for the colour conversion tests: rows
// `pitch` bytes apart, `extra_pitch` bytes of padding after each row's pixels.
// set() and fill() write B, G, R at bytes 0, 1, 2 (BGRA) and alpha 255.
struct BgraPicture {
  uint32_t width;
  uint32_t height;
  size_t pitch;
  std::vector<uint8_t> bytes;

  BgraPicture(uint32_t w, uint32_t h, size_t extra_pitch = 0)
      : width(w), height(h), pitch(size_t{w} * 4 + extra_pitch), bytes(pitch * h, 0) {}
  uint8_t* pixel(uint32_t x, uint32_t y) { return bytes.data() + y * pitch + x * 4; }
  void set(uint32_t x, uint32_t y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* p = pixel(x, y);
    p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
  }
  void fill(uint8_t b, uint8_t g, uint8_t r) {
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) set(x, y, b, g, r);
  }
  // Every byte random, the row padding included.
  void randomise(uint32_t seed) {
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  }
};

// Solid colours and their BT.601 limited-range Y, U, V. U and V differ for
// all but the greys, so a swapped pair shows.
struct SolidColour {
  const char* name;
  uint8_t b, g, r;
  uint8_t y, u, v;
};
inline constexpr SolidColour kSolidColours[] = {
    {"white", 255, 255, 255, 235, 128, 128}, {"black", 0, 0, 0, 16, 128, 128},
    {"red", 0, 0, 255, 82, 90, 240},         {"green", 0, 255, 0, 144, 54, 34},
    {"blue", 255, 0, 0, 41, 240, 110},       {"mid grey", 128, 128, 128, 126, 128, 128},
};

// The conversion paths this build and processor run, scalar first.
inline std::vector<ConvertPath> supported_convert_paths() {
  std::vector<ConvertPath> paths;
  for (ConvertPath path : {ConvertPath::kScalar, ConvertPath::kSse2, ConvertPath::kAvx2}) {
    if (convert_path_supported(path)) paths.push_back(path);
  }
  return paths;
}

}  // namespace vn::encode
