#pragma once

#include <cstddef>
#include <cstdint>

#include "encode/i420_convert.h"

// BGRA (or RGBA) to NV12, BT.601 limited range, integer arithmetic: the same
// luma and chroma values as the I420 conversion, with U and V interleaved in
// one chroma plane. All paths give bit-identical results; the SIMD ones are
// picked at run time.
namespace vn::encode {

// A packed NV12 picture: the Y plane (width x height, rows `width` bytes
// apart), then the interleaved chroma plane (U, V pairs) of ceil(height / 2)
// rows, `chroma_pitch` = 2 x ceil(width / 2) bytes apart. For the even sizes
// a desktop has this is the usual layout (chroma pitch = width, chroma plane
// width x height / 2 bytes); an odd width or height gets a whole chroma pair
// for its last column and row instead of writing past the plane.
struct Nv12Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t chroma_pitch = 0;
  uint32_t chroma_height = 0;

  static Nv12Layout of(uint32_t width, uint32_t height) {
    return {width, height, 2 * ((width + 1) / 2), (height + 1) / 2};
  }
  size_t luma_size() const { return size_t{width} * height; }
  size_t chroma_size() const { return size_t{chroma_pitch} * chroma_height; }
  size_t total_size() const { return luma_size() + chroma_size(); }
};

// Converts width x height pixels of `source` (rows `source_pitch` bytes apart,
// 4 bytes a pixel in `order`) into `nv12` (Nv12Layout::of(width, height)
// .total_size() bytes). Y, U and V are exactly those of convert_to_i420(); the
// chroma of the 2x2 block at even (x, y) goes to chroma row y / 2, bytes x
// (U) and x + 1 (V).
void convert_to_nv12(const uint8_t* source, size_t source_pitch, capture::PixelOrder order, uint32_t width,
                     uint32_t height, uint8_t* nv12);

// The same on a chosen path (which must be supported), for tests and benchmarks.
void convert_to_nv12(ConvertPath path, const uint8_t* source, size_t source_pitch, capture::PixelOrder order,
                     uint32_t width, uint32_t height, uint8_t* nv12);

}  // namespace vn::encode
