#pragma once

#include <ffnvcodec/nvEncodeAPI.h>

#include <cstdint>
#include <memory>

#include "encode/encoder_types.h"

// The platform side of the NVENC encoder: the device its encode session runs
// on and the input picture it reads. Windows opens the session on the
// capture's Direct3D 11 device and copies each captured texture into a
// registered texture of its own; Linux opens it on a CUDA context and copies
// each captured CPU picture into an NVENC input buffer. Used by one encoder
// on the session thread, in the order open, create_input, then per frame
// load, map, unmap, and finally destroy_input and close.
namespace vn::encode {

// What the device needs of the encode session for its input.
struct NvencSession {
  const NV_ENCODE_API_FUNCTION_LIST* api = nullptr;
  void* encoder = nullptr;
};

class NvencDevice {
 public:
  static std::unique_ptr<NvencDevice> Create();
  virtual ~NvencDevice() = default;

  // The name of the first initialise stage, which open() performs.
  virtual const char* open_stage() const = 0;
  // What create_input() allocates, for the stage's success line.
  virtual const char* input_description() const = 0;

  // Prepares the device for `device` (the capture's). False, logged, when it
  // cannot be used on this platform or this machine.
  virtual bool open(const capture::DeviceHandle& device) = 0;
  virtual NV_ENC_DEVICE_TYPE type() const = 0;
  // What nvEncOpenEncodeSessionEx takes as its device.
  virtual void* session_device() const = 0;

  // Allocates the input picture of `width` x `height` for `session`. False,
  // logged; what was made is released by destroy_input().
  virtual bool create_input(const NvencSession& session, uint32_t width, uint32_t height) = 0;

  // Copies `frame`'s picture into the input. A frame larger than the input
  // contributes its top-left part; a smaller one leaves the rest as it was.
  // False, logged (rate-limited), on failure.
  virtual bool load(const capture::CapturedFrame& frame) = 0;

  // The input as the next picture's parameters name it, with its format and
  // row pitch (0 when NVENC knows it). False, logged, on failure; then unmap()
  // need not be called.
  virtual bool map(NV_ENC_INPUT_PTR& input, NV_ENC_BUFFER_FORMAT& format, uint32_t& pitch) = 0;
  virtual void unmap() = 0;

  // Releases the input picture. Harmless twice.
  virtual void destroy_input() = 0;
  // Releases the device. Harmless twice.
  virtual void close() = 0;
};

}  // namespace vn::encode
