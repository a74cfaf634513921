#include "encode/picture_fit.h"

#include <algorithm>
#include <cstring>

namespace vn::encode {

capture::CpuPicture fit_picture(const capture::CpuPicture& view, uint32_t width, uint32_t height,
                                std::vector<uint8_t>& scratch) {
  if (view.width >= width && view.height >= height) return view;
  const size_t packed_pitch = size_t{width} * 4;
  if (scratch.size() != packed_pitch * height) scratch.assign(packed_pitch * height, 0);
  const size_t row_bytes = std::min(size_t{view.width} * 4, packed_pitch);
  const uint32_t rows = std::min(view.height, height);
  for (uint32_t row = 0; row < rows; ++row) {
    std::memcpy(scratch.data() + row * packed_pitch, view.pixels + size_t{row} * view.row_pitch, row_bytes);
  }
  return {scratch.data(), width, height, static_cast<uint32_t>(packed_pitch), view.order};
}

}  // namespace vn::encode
