#pragma once

#include <ffnvcodec/nvEncodeAPI.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/base/log_limit.h"
#include "encode/nvenc_device.h"
#include "encode/nvenc_runtime.h"
#include "encode/nvenc_settings.h"
#include "encode/video_encoder.h"

namespace vn::encode {

// H.264 or HEVC on an NVIDIA GPU through NVENC: the first choice of the
// encoder chain. The driver's runtime is loaded when the encoder initialises
// and unloaded when it shuts down; a machine without it fails initialize()
// with the reason logged. Encoding is synchronous: encode() returns with the
// picture's bitstream.
//
// Threads: encode(), reconfigure_bitrate(), reconfigure_resolution(),
// initialize() and shutdown() on the session thread (serialised by a mutex);
// request_idr() from any thread.
class NvencEncoder final : public IVideoEncoder {
 public:
  // The driver's runtime on this platform's device.
  NvencEncoder();
  // Test seam: another runtime (a fake function list) and device.
  NvencEncoder(std::unique_ptr<NvencRuntime> runtime, std::unique_ptr<NvencDevice> device);
  ~NvencEncoder() override;
  NvencEncoder(const NvencEncoder&) = delete;
  NvencEncoder& operator=(const NvencEncoder&) = delete;

  bool initialize(const capture::DeviceHandle& device, const EncoderConfig& config) override;
  bool encode(const capture::CapturedFrame& frame, EncodedFrame& out) override;
  void request_idr() override;
  void reconfigure_bitrate(uint32_t bitrate_bps) override;
  bool reconfigure_resolution(uint32_t width, uint32_t height) override;
  EncoderInfo info() const override;
  void shutdown() override;

 private:
  bool initialize_locked(const capture::DeviceHandle& device, const EncoderConfig& config);
  bool open_session();
  bool init_encoder();
  bool allocate_io_buffers();
  void shutdown_locked();
  // Logs a failed status as "NVENC error ..." with the caller's file and
  // line (the builtins' defaults are evaluated at the call); true on success.
  static bool succeeded(NVENCSTATUS status, const char* file = __builtin_FILE(), int line = __builtin_LINE());
  // Runs a driver call under the platform's fault guard; false (logged) when it faulted.
  template <typename Call>
  bool guarded(const char* what, Call&& call);

  std::unique_ptr<NvencRuntime> runtime_;
  std::unique_ptr<NvencDevice> device_;
  NV_ENCODE_API_FUNCTION_LIST api_{};
  bool api_loaded_ = false;
  capture::DeviceHandle device_handle_;
  EncoderConfig config_;
  NvencSettings settings_;
  void* encoder_ = nullptr;  // the encode session
  NV_ENC_OUTPUT_PTR bitstream_ = nullptr;
  std::atomic<bool> idr_requested_{false};
  bool initialized_ = false;
  std::mutex mutex_;
  // As accepted at start-up, kept for reconfiguration; init_params_
  // .encodeConfig points at encode_config_.
  NV_ENC_INITIALIZE_PARAMS init_params_{};
  NV_ENC_CONFIG encode_config_{};
  LogLimit encode_failures_;
};

}  // namespace vn::encode
