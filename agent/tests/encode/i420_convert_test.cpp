/*
 * Tests the BGRA/RGBA-to-I420 conversion on every path this build and processor run. Solid colours
 * must give BT.601 limited-range values, and each 2x2 chroma block must be averaged with odd edges
 * repeated. RGBA must match BGRA with R and B swapped, and only the configured area of a wider
 * padded source may count. Every path must also match the scalar path byte for byte across many
 * sizes. The convert helper sizes its output by I420Layout::total_size() and runs one path over a
 * BgraPicture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "convert_test_support.h"
#include "encode/i420_convert.h"

namespace vn::encode {
namespace {

std::vector<uint8_t> convert(ConvertPath path, const BgraPicture& p,
                             capture::PixelOrder order = capture::PixelOrder::kBgra) {
  // Prefills with 0xAA so any byte the conversion leaves unwritten shows up in the comparisons.
  std::vector<uint8_t> out(I420Layout::of(p.width, p.height).total_size(), 0xAA);
  convert_to_i420(path, p.bytes.data(), p.pitch, order, p.width, p.height, out.data());
  return out;
}

TEST(I420Convert, SolidColoursGiveBt601LimitedRangeValues) {
  for (ConvertPath path : supported_convert_paths()) {
    for (const auto& c : kSolidColours) {
      SCOPED_TRACE(std::string(convert_path_name(path)) + " " + c.name);
      BgraPicture p(34, 4);  // wide enough for every SIMD block plus a scalar tail
      p.fill(c.b, c.g, c.r);
      const auto out = convert(path, p);
      const I420Layout layout = I420Layout::of(p.width, p.height);
      EXPECT_TRUE(std::all_of(out.begin(), out.begin() + layout.luma_size(), [&](uint8_t y) { return y == c.y; }));
      const auto u = out.begin() + layout.luma_size();
      const auto v = u + layout.chroma_size();
      EXPECT_TRUE(std::all_of(u, v, [&](uint8_t x) { return x == c.u; }));
      EXPECT_TRUE(std::all_of(v, out.end(), [&](uint8_t x) { return x == c.v; }));
    }
  }
}

TEST(I420Convert, ChromaAveragesEachBlockAndRepeatsOddEdges) {
  // 3x3: blocks (0,0) [2x2], (2,0) [column 2 twice], (0,2) [row 2 twice], (2,2) [one pixel four times].
  BgraPicture p(3, 3);
  // Green and red stay zero, so only blue feeds U, through its 112 weight; e.g. block (0,0)
  // averages to 2, giving ((224+128)>>8)+128 = 129.
  const uint8_t blue[3][3] = {{0, 1, 255}, {2, 5, 255}, {100, 104, 60}};
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 3; ++x) p.set(x, y, blue[y][x], 0, 0);
  for (ConvertPath path : supported_convert_paths()) {
    const auto out = convert(path, p);
    // Luma of a 3x3 picture takes 9 bytes, so U starts at byte 9 and holds the four chroma blocks
    // in row order.
    const uint8_t* u = out.data() + 9;
    // Average blue per block: (0+1+2+5)>>2 = 2, 255, (100+104+100+104)>>2 = 102, 60.
    EXPECT_EQ(u[0], ((112 * 2 + 128) >> 8) + 128);
    EXPECT_EQ(u[1], ((112 * 255 + 128) >> 8) + 128);
    EXPECT_EQ(u[2], ((112 * 102 + 128) >> 8) + 128);
    EXPECT_EQ(u[3], ((112 * 60 + 128) >> 8) + 128);
  }
}

TEST(I420Convert, RgbaEqualsTheSwappedBgraPicture) {
  BgraPicture bgra(37, 6);
  bgra.randomise(7);
  BgraPicture rgba = bgra;
  // With no row padding every 4-byte group is a pixel, so swapping bytes 0 and 2 turns BGRA into
  // RGBA.
  for (size_t i = 0; i < rgba.bytes.size(); i += 4) std::swap(rgba.bytes[i], rgba.bytes[i + 2]);
  for (ConvertPath path : supported_convert_paths()) {
    EXPECT_EQ(convert(path, rgba, capture::PixelOrder::kRgba), convert(path, bgra)) << convert_path_name(path);
  }
}

TEST(I420Convert, ALargerSourceOnlyContributesTheConfiguredArea) {
  // 36 bytes of random padding plus six spare columns and two spare rows surround the 64x10 area;
  // the result must equal the scalar conversion of that area copied alone.
  BgraPicture big(70, 12, 36);
  big.randomise(11);
  BgraPicture exact(64, 10);
  for (uint32_t y = 0; y < 10; ++y) std::copy_n(big.pixel(0, y), 64 * 4, exact.pixel(0, y));
  for (ConvertPath path : supported_convert_paths()) {
    std::vector<uint8_t> out(I420Layout::of(64, 10).total_size());
    convert_to_i420(path, big.bytes.data(), big.pitch, capture::PixelOrder::kBgra, 64, 10, out.data());
    EXPECT_EQ(out, convert(ConvertPath::kScalar, exact)) << convert_path_name(path);
  }
}

TEST(I420Convert, SimdPathsAreBitIdenticalToScalar) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},   {2, 2},    {15, 3},  {16, 16},  {17, 9},
                                                 {31, 5},  {32, 2},   {33, 33}, {47, 1},   {48, 7},
                                                 {63, 64}, {100, 75}, {641, 3}, {1920, 1080}};
  uint32_t seed = 1;
  for (const auto& [w, h] : sizes) {
    // A 12-byte pad puts random bytes between rows, which must not change any path's output.
    for (size_t extra_pitch : {size_t{0}, size_t{12}}) {
      BgraPicture p(w, h, extra_pitch);
      p.randomise(seed++);
      const auto reference = convert(ConvertPath::kScalar, p);
      for (ConvertPath path : supported_convert_paths()) {
        for (capture::PixelOrder order : {capture::PixelOrder::kBgra, capture::PixelOrder::kRgba}) {
          if (convert(path, p, order) != convert(ConvertPath::kScalar, p, order)) {
            ADD_FAILURE() << convert_path_name(path) << " differs at " << w << "x" << h << " pitch+" << extra_pitch;
          }
        }
      }
      EXPECT_EQ(reference.size(), I420Layout::of(w, h).total_size());
    }
  }
}

TEST(I420Convert, BestPathIsSupported) {
  EXPECT_TRUE(convert_path_supported(best_convert_path()));
  EXPECT_TRUE(convert_path_supported(ConvertPath::kScalar));
}

}  // namespace
}  // namespace vn::encode
