/*
 * Runs the shared I420 picture conversion into one packed NV12 buffer, with luma at its start and
 * the interleaved chroma plane right after luma_size() bytes.
 */
#include "encode/nv12_convert.h"

#include "encode/i420_convert_kernels.h"

namespace vn::encode {

void convert_to_nv12(ConvertPath path, const uint8_t* source, size_t source_pitch, capture::PixelOrder order,
                     uint32_t width, uint32_t height, uint8_t* nv12) {
  const Nv12Layout layout = Nv12Layout::of(width, height);
  uint8_t* uv_plane = nv12 + layout.luma_size();
  // Passing V as u + 1 with the interleaved flag set makes each 2x2 block write its U, V pair at
  // bytes x and x + 1 of the chroma row.
  i420::convert_picture(path, source, source_pitch, order, width, height, nv12,
                        {uv_plane, uv_plane + 1, layout.chroma_pitch, true});
}

void convert_to_nv12(const uint8_t* source, size_t source_pitch, capture::PixelOrder order, uint32_t width,
                     uint32_t height, uint8_t* nv12) {
  convert_to_nv12(best_convert_path(), source, source_pitch, order, width, height, nv12);
}

}  // namespace vn::encode
