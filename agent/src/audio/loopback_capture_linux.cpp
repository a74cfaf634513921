/*
 * Picks the PulseAudio client capture as the Linux loopback implementation.
 */
#include "audio/loopback_capture.h"
#include "audio/pulse_capture_linux.h"

namespace vn {

std::unique_ptr<LoopbackCapture> LoopbackCapture::Create() { return std::make_unique<PulseCapture>(); }

}  // namespace vn
