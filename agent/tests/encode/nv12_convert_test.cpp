#include "encode/nv12_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert_test_support.h"

namespace vn::encode {
namespace {

using capture::PixelOrder;

// Converts into a buffer of total_size() bytes followed by a guard region,
// fails the test when the guard was written, and returns the picture bytes.
std::vector<uint8_t> convert_nv12(ConvertPath path, const BgraPicture& p, PixelOrder order = PixelOrder::kBgra) {
  constexpr size_t kGuard = 64;
  constexpr uint8_t kUnwritten = 0xAA;
  const size_t size = Nv12Layout::of(p.width, p.height).total_size();
  std::vector<uint8_t> out(size + kGuard, kUnwritten);
  convert_to_nv12(path, p.bytes.data(), p.pitch, order, p.width, p.height, out.data());
  EXPECT_TRUE(std::all_of(out.begin() + size, out.end(), [](uint8_t b) { return b == kUnwritten; }))
      << convert_path_name(path) << " wrote past total_size() at " << p.width << "x" << p.height;
  out.resize(size);
  return out;
}

// The scalar I420 conversion with its U and V planes interleaved into NV12's
// chroma plane: chroma_pitch is twice the I420 chroma width, so the I420
// chroma byte i lands at bytes 2i (U) and 2i + 1 (V).
std::vector<uint8_t> i420_interleaved(const BgraPicture& p, PixelOrder order) {
  const I420Layout planar = I420Layout::of(p.width, p.height);
  std::vector<uint8_t> i420(planar.total_size());
  convert_to_i420(ConvertPath::kScalar, p.bytes.data(), p.pitch, order, p.width, p.height, i420.data());
  std::vector<uint8_t> nv12(i420.begin(), i420.begin() + planar.luma_size());
  const uint8_t* u = i420.data() + planar.luma_size();
  const uint8_t* v = u + planar.chroma_size();
  for (size_t i = 0; i < planar.chroma_size(); ++i) {
    nv12.push_back(u[i]);
    nv12.push_back(v[i]);
  }
  return nv12;
}

TEST(Nv12Convert, EvenSizesHaveTheUsualLayout) {
  const Nv12Layout layout = Nv12Layout::of(1920, 1080);
  EXPECT_EQ(layout.chroma_pitch, 1920u);
  EXPECT_EQ(layout.chroma_height, 540u);
  EXPECT_EQ(layout.total_size(), size_t{1920} * 1080 * 3 / 2);
}

// The odd size puts single-column and single-row blocks at the right and
// bottom edges.
TEST(Nv12Convert, SolidColoursFillBothPlanesOnEveryPath) {
  for (ConvertPath path : supported_convert_paths()) {
    for (const auto& c : kSolidColours) {
      SCOPED_TRACE(std::string(convert_path_name(path)) + " " + c.name);
      BgraPicture p(35, 5);
      p.fill(c.b, c.g, c.r);
      const auto out = convert_nv12(path, p);
      const auto chroma = out.begin() + Nv12Layout::of(p.width, p.height).luma_size();
      EXPECT_TRUE(std::all_of(out.begin(), chroma, [&](uint8_t y) { return y == c.y; }));
      ASSERT_EQ((out.end() - chroma) % 2, 0);
      for (auto pair = chroma; pair != out.end(); pair += 2) {
        ASSERT_EQ(pair[0], c.u) << "U at chroma byte " << pair - chroma;
        ASSERT_EQ(pair[1], c.v) << "V at chroma byte " << pair - chroma + 1;
      }
    }
  }
}

// Every width up to past two AVX2 blocks (so every tail length after the 16-
// and 32-pixel blocks, odd ones included), odd and even heights, padded source
// rows and both pixel orders, plus frame sizes; the scalar I420 conversion is
// the reference for every path.
TEST(Nv12Convert, EveryPathEqualsTheI420ConversionInterleaved) {
  struct Size {
    uint32_t width, height;
  };
  std::vector<Size> sizes;
  for (uint32_t width = 1; width <= 70; ++width) {
    for (uint32_t height : {1u, 2u, 3u, 6u}) sizes.push_back({width, height});
  }
  for (Size size : {Size{641, 3}, Size{1279, 721}, Size{1920, 1080}}) sizes.push_back(size);

  uint32_t seed = 1;
  for (const auto [width, height] : sizes) {
    for (size_t extra_pitch : {size_t{0}, size_t{20}}) {
      BgraPicture p(width, height, extra_pitch);
      p.randomise(seed++);
      for (PixelOrder order : {PixelOrder::kBgra, PixelOrder::kRgba}) {
        const auto expected = i420_interleaved(p, order);
        for (ConvertPath path : supported_convert_paths()) {
          if (convert_nv12(path, p, order) != expected) {
            ADD_FAILURE() << convert_path_name(path) << " differs at " << width << "x" << height << " pitch+"
                          << extra_pitch << (order == PixelOrder::kRgba ? " RGBA" : " BGRA");
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vn::encode
