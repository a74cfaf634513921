/*
 * Builds the Windows loopback as a WASAPI capture, given activate_default_render_client.
 */
#include "audio/loopback_capture.h"

#include "audio/wasapi_capture_win.h"

namespace vn {

std::unique_ptr<LoopbackCapture> LoopbackCapture::Create() {
  return std::make_unique<WasapiCapture>(activate_default_render_client);
}

}  // namespace vn
