#pragma once

#include <cstdint>
#include <vector>

#include "capture/captured_frame.h"

namespace vn::encode {

// The encoder's width x height picture from a mapped frame `view`. When the
// view covers it, the view itself (pixels right of and below the picture are
// not read). A smaller view lands in the top-left of a packed picture in
// `scratch` (width x 4 bytes a row), whose uncovered part keeps what it held:
// zero the first time. The result is valid while `view` and `scratch` are.
capture::CpuPicture fit_picture(const capture::CpuPicture& view, uint32_t width, uint32_t height,
                                std::vector<uint8_t>& scratch);

}  // namespace vn::encode
