#include "audio/loopback_capture.h"

namespace vn {

std::unique_ptr<LoopbackCapture> LoopbackCapture::Create() { return nullptr; }

}  // namespace vn
