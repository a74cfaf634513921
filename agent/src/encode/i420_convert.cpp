/*
 * Converts packed 4-byte BGRA or RGBA pictures to I420 or to interleaved chroma. convert_picture
 * walks the source two rows at a time and lets an optional SIMD rows kernel do as many columns as
 * it can. The scalar luma and chroma routines then finish the remaining columns. best_convert_path
 * picks the widest supported path once and caches it.
 */
#include "encode/i420_convert.h"

#include <algorithm>

#include "encode/i420_convert_kernels.h"

namespace vn::encode {
namespace i420 {

void luma_row_scalar(const uint8_t* row, Channels c, uint32_t x_begin, uint32_t x_end, uint8_t* y_out) {
  for (uint32_t x = x_begin; x < x_end; ++x) {
    // Each pixel is 4 bytes, and the Channels offsets pick R, G and B within it, so one loop
    // serves both byte orders.
    const uint8_t* p = row + size_t{x} * 4;
    y_out[x] = luma(p[c.r], p[c.g], p[c.b]);
  }
}

namespace {

// Chroma of the even columns in [x_begin, x_end): U and V of the block at x at
// u_out[i] and v_out[i], i being x (interleaved) or x / 2 (planar).
template <bool kInterleaved>
void chroma_blocks(const uint8_t* row0, const uint8_t* row1, Channels c, uint32_t x_begin, uint32_t x_end,
                   uint32_t width, uint8_t* u_out, uint8_t* v_out) {
  for (uint32_t x = x_begin; x < x_end; x += 2) {
    // On odd widths the last block has no right neighbour, so x1 repeats the last column. For
    // example, with width 5 and x 4, x1 is 4.
    const uint32_t x1 = std::min(x + 1, width - 1);
    const uint8_t* a = row0 + size_t{x} * 4;
    const uint8_t* b = row0 + size_t{x1} * 4;
    const uint8_t* d = row1 + size_t{x} * 4;
    const uint8_t* e = row1 + size_t{x1} * 4;
    // Each component is the truncated 2x2 average, e.g. (10+11+12+13)>>2 is 11.
    const int r = (a[c.r] + b[c.r] + d[c.r] + e[c.r]) >> 2;
    const int g = (a[c.g] + b[c.g] + d[c.g] + e[c.g]) >> 2;
    const int bl = (a[c.b] + b[c.b] + d[c.b] + e[c.b]) >> 2;
    // Interleaved output indexes by the even column x and planar output by x / 2, so x 6 goes to
    // index 6 or to index 3.
    const size_t i = kInterleaved ? x : x / 2;
    u_out[i] = chroma_u(r, g, bl);
    v_out[i] = chroma_v(r, g, bl);
  }
}

}  // namespace

void chroma_rows_scalar(const uint8_t* row0, const uint8_t* row1, Channels c, uint32_t x_begin, uint32_t x_end,
                        uint32_t width, ChromaOut out) {
  if (out.interleaved) {
    chroma_blocks<true>(row0, row1, c, x_begin, x_end, width, out.u, out.v);
  } else {
    chroma_blocks<false>(row0, row1, c, x_begin, x_end, width, out.u, out.v);
  }
}

void convert_picture(ConvertPath path, const uint8_t* source, size_t source_pitch, capture::PixelOrder order,
                     uint32_t width, uint32_t height, uint8_t* y_plane, ChromaOut chroma) {
  if (width == 0 || height == 0) return;
  const Channels channels = order == capture::PixelOrder::kBgra ? Channels{0, 1, 2} : Channels{2, 1, 0};
  // The scalar path has no kernel. When simd_rows_kernel returns null, done stays 0 and the scalar
  // code converts every column.
  const RowsKernel kernel = path == ConvertPath::kScalar ? nullptr : simd_rows_kernel(path);

  for (uint32_t y = 0; y < height; y += 2) {
    const bool has_second_row = y + 1 < height;
    const uint8_t* row0 = source + size_t{y} * source_pitch;
    // On an odd height the last row pairs with itself. Its chroma then averages that row twice,
    // and no second luma row is written.
    const uint8_t* row1 = has_second_row ? row0 + source_pitch : row0;
    uint8_t* y0 = y_plane + size_t{y} * width;
    uint8_t* y1 = has_second_row ? y0 + width : nullptr;
    // Each pair of source rows yields one chroma row, e.g. rows 4 and 5 fill chroma row 2.
    const ChromaOut out = chroma.row(y / 2);

    // The kernel leaves at most an odd width's last column (or rows narrower
    // than its block) to the scalar code below.
    const uint32_t done = kernel != nullptr ? kernel(row0, row1, channels, width, y0, y1, out) : 0;
    luma_row_scalar(row0, channels, done, width, y0);
    if (y1 != nullptr) luma_row_scalar(row1, channels, done, width, y1);
    // width is passed twice: once as the end of the range and once as the clamp for the last
    // block's right column.
    chroma_rows_scalar(row0, row1, channels, done, width, width, out);
  }
}

}  // namespace i420

const char* convert_path_name(ConvertPath path) {
  switch (path) {
    case ConvertPath::kScalar: return "scalar";
    case ConvertPath::kSse2: return "SSE2";
    case ConvertPath::kAvx2: return "AVX2";
  }
  return "unknown";
}

bool convert_path_supported(ConvertPath path) {
  return path == ConvertPath::kScalar || i420::simd_rows_kernel(path) != nullptr;
}

ConvertPath best_convert_path() {
  // This is computed once, on the first call, preferring AVX2, then SSE2, then scalar.
  static const ConvertPath best = [] {
    for (ConvertPath path : {ConvertPath::kAvx2, ConvertPath::kSse2}) {
      if (convert_path_supported(path)) return path;
    }
    return ConvertPath::kScalar;
  }();
  return best;
}

void convert_to_i420(ConvertPath path, const uint8_t* source, size_t source_pitch, capture::PixelOrder order,
                     uint32_t width, uint32_t height, uint8_t* i420) {
  const I420Layout layout = I420Layout::of(width, height);
  // The planes share one buffer: Y, then U, then V, each chroma plane chroma_size() bytes long.
  // The final false selects planar chroma.
  uint8_t* u_plane = i420 + layout.luma_size();
  uint8_t* v_plane = u_plane + layout.chroma_size();
  i420::convert_picture(path, source, source_pitch, order, width, height, i420,
                        {u_plane, v_plane, layout.chroma_width, false});
}

void convert_to_i420(const uint8_t* source, size_t source_pitch, capture::PixelOrder order, uint32_t width, uint32_t height,
                     uint8_t* i420) {
  convert_to_i420(best_convert_path(), source, source_pitch, order, width, height, i420);
}

}  // namespace vn::encode
