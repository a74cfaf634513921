#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/log_limit.h"
#include "encode/amf_interfaces.h"
#include "encode/amf_ref.h"
#include "encode/amf_runtime.h"
#include "encode/cpu_frame_reader.h"
#include "encode/video_encoder.h"

namespace vn::encode {

// H.264 on AMD GPUs through the AMF runtime, loaded at run time on each
// initialize() and unloaded by shutdown(). Frames are read back to the CPU,
// converted to NV12 and handed to the encoder component in host-memory
// surfaces; the component's bitstream buffers become the access unit.
// Threads: as IVideoEncoder (request_idr() from any thread, the rest from the
// session thread).
class AmfEncoder final : public IVideoEncoder {
 public:
  AmfEncoder();  // the system's runtime
  explicit AmfEncoder(std::unique_ptr<AmfRuntime> runtime);
  ~AmfEncoder() override;
  AmfEncoder(const AmfEncoder&) = delete;
  AmfEncoder& operator=(const AmfEncoder&) = delete;

  bool initialize(const capture::DeviceHandle& device, const EncoderConfig& config) override;
  bool encode(const capture::CapturedFrame& frame, EncodedFrame& out) override;
  void request_idr() override;
  void reconfigure_bitrate(uint32_t bitrate_bps) override;
  bool reconfigure_resolution(uint32_t width, uint32_t height) override;
  EncoderInfo info() const override;
  void shutdown() override;

 private:
  enum class Submitted { kWithOutput, kWithoutOutput, kNotTaken };

  // Loads the runtime and obtains the factory; logs and unloads on failure.
  bool open_runtime();
  // Creates, configures and initialises the encoder component for the
  // recorded settings; logs and leaves no component on failure.
  bool open_component();
  void close_component();
  // Copies nv12_ into the host surface's planes.
  bool fill_surface(amf::AMFSurface* surface);
  // Submits `surface`; on a full input queue drains into `out` and tries once
  // more. Logs what is not taken.
  Submitted submit(amf::AMFSurface* surface, uint32_t frame_number, EncodedFrame& out);
  // Appends the output that is ready to `out`. `wait_for_first`: polls a
  // bounded time for the first piece when none is ready yet.
  void drain_output(bool wait_for_first, EncodedFrame& out);
  void append_output(amf::AMFData* data, EncodedFrame& out);
  // Runs `call` (a call into the runtime, returning its result) under the
  // driver guard: a hardware exception inside it is logged and becomes kFail.
  template <typename Call>
  amf::Result runtime_call(const char* what, Call&& call);

  std::unique_ptr<AmfRuntime> runtime_;
  bool runtime_loaded_ = false;
  amf::AMFFactory* factory_ = nullptr;  // the runtime's, never released
  amf::Ref<amf::AMFContext> context_;
  amf::Ref<amf::AMFComponent> component_;
  std::unique_ptr<CpuFrameReader> reader_;  // the device, its immediate context, the staging texture
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t fps_ = 0;
  uint32_t bitrate_bps_ = 0;
  std::atomic<bool> idr_requested_{false};
  std::vector<uint8_t> padded_;  // a packed copy for frames smaller than the picture
  std::vector<uint8_t> nv12_;
  LogLimit alloc_failures_;
  LogLimit submit_failures_;
  LogLimit dropped_frames_;
  LogLimit output_failures_;
  LogLimit runtime_faults_;
};

}  // namespace vn::encode
