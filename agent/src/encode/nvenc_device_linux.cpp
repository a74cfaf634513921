/*
 * Puts NVENC on Linux on a CUDA context and a system-memory input buffer. open() loads the CUDA
 * driver library through a CudaDriver and creates a context on device 0. create_input() allocates
 * the buffer. load() locks it, copies the CPU picture row by row and unlocks it, recreating the
 * buffer first when the pixel order needs another format. map() only reports the buffer, its
 * format and the pitch seen at the last lock, and unmap() has nothing to undo. Teardown releases
 * the buffer, then the context, then the library.
 */
#include "encode/nvenc_device_linux.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/base/log_limit.h"
#include "core/base/shared_library.h"
#include "encode/nvenc_runtime.h"
#include "encode/vendor_runtimes.h"

namespace vn::encode {
namespace {

// Resolves the six CUDA calls the device uses; if any is missing it clears the whole table and
// closes the library, so no partial table outlives a failed load.
class SystemCudaDriver final : public CudaDriver {
 public:
  bool load(CudaFunctions& functions) override {
    std::string reason;
    if (!library_.open(cuda_driver_name(), &reason)) {
      spdlog::error("NVENC initialize failed: CUDA driver {} not found (no NVIDIA driver?): {}", cuda_driver_name(),
                    reason);
      return false;
    }
    functions.init = library_.function<tcuInit*>("cuInit");
    functions.device_get = library_.function<tcuDeviceGet*>("cuDeviceGet");
    functions.device_get_name = library_.function<tcuDeviceGetName*>("cuDeviceGetName");
    functions.context_create = library_.function<tcuCtxCreate_v2*>("cuCtxCreate_v2");
    functions.context_pop_current = library_.function<tcuCtxPopCurrent_v2*>("cuCtxPopCurrent_v2");
    functions.context_destroy = library_.function<tcuCtxDestroy_v2*>("cuCtxDestroy_v2");
    if (functions.init == nullptr || functions.device_get == nullptr || functions.device_get_name == nullptr ||
        functions.context_create == nullptr || functions.context_pop_current == nullptr ||
        functions.context_destroy == nullptr) {
      spdlog::error("NVENC initialize failed: {} lacks a CUDA driver call", cuda_driver_name());
      functions = CudaFunctions{};
      library_.close();
      return false;
    }
    return true;
  }

  // The resolved pointers are unusable after this; close() resets its CudaFunctions right after
  // calling it.
  void unload() override { library_.close(); }

 private:
  SharedLibrary library_;
};

// Every order other than kRgba is taken as B, G, R, A in memory.
NV_ENC_BUFFER_FORMAT buffer_format_of(capture::PixelOrder order) {
  // ARGB is a 32-bit word with blue in its low byte: B, G, R, A in memory.
  return order == capture::PixelOrder::kRgba ? NV_ENC_BUFFER_FORMAT_ABGR : NV_ENC_BUFFER_FORMAT_ARGB;
}

// A CUDA context on the first GPU, and an NVENC input buffer in system memory
// that each captured picture is copied into.
class CudaNvencDevice final : public NvencDevice {
 public:
  explicit CudaNvencDevice(std::unique_ptr<CudaDriver> driver) : driver_(std::move(driver)) {}
  // Input before context, since releasing the buffer goes through the session API; context before
  // unload, since cuCtxDestroy lives in the unloaded library.
  ~CudaNvencDevice() override {
    destroy_input();
    close();
  }

  const char* open_stage() const override { return "create_cuda_context"; }
  const char* input_description() const override { return "input buffer"; }

  bool open(const capture::DeviceHandle& device) override {
    if (device.kind != capture::DeviceHandle::Kind::kCpu) {
      spdlog::error("NVENC initialize failed: frames must be CPU pictures on this platform");
      return false;
    }
    // The library is loaded once and kept across later open() calls until close(), even when a
    // later step here fails.
    if (!driver_loaded_) {
      if (!driver_->load(cuda_)) return false;
      driver_loaded_ = true;
    }
    if (!cuda_ok(cuda_.init(0), "cuInit")) return false;
    CUdevice gpu = 0;
    if (!cuda_ok(cuda_.device_get(&gpu, 0), "cuDeviceGet")) return false;
    // Zeroed and passed one byte short, so the name stays terminated; a failed name query only
    // skips the log line.
    char name[128] = {};
    if (cuda_.device_get_name(name, sizeof(name) - 1, gpu) == CUDA_SUCCESS) spdlog::info("NVENC: CUDA device 0: {}", name);
    if (!cuda_ok(cuda_.context_create(&context_, 0, gpu), "cuCtxCreate")) {
      // Cleared so close() never destroys whatever the failed call left in context_.
      context_ = nullptr;
      return false;
    }
    // The new context is current on this thread; NVENC takes it explicitly.
    CUcontext popped = nullptr;
    // Leaves this thread with no current context; the pop's result is not checked.
    cuda_.context_pop_current(&popped);
    return true;
  }

  NV_ENC_DEVICE_TYPE type() const override { return NV_ENC_DEVICE_TYPE_CUDA; }
  void* session_device() const override { return context_; }

  // Stored first because create_buffer() reads the session and size; the buffer starts as ARGB and
  // load() replaces it when a frame's order differs.
  bool create_input(const NvencSession& session, uint32_t width, uint32_t height) override {
    session_ = session;
    width_ = width;
    height_ = height;
    return create_buffer(NV_ENC_BUFFER_FORMAT_ARGB);
  }

  bool load(const capture::CapturedFrame& frame) override {
    const capture::CpuPicture& picture = frame.picture;
    if (input_ == nullptr || picture.pixels == nullptr) return false;
    const NV_ENC_BUFFER_FORMAT wanted = buffer_format_of(picture.order);
    // If recreating fails, input_ stays null, so later load() and map() calls return false until
    // create_input() runs again.
    if (wanted != format_) {
      release_buffer();
      if (!create_buffer(wanted)) return false;
    }
    NV_ENC_LOCK_INPUT_BUFFER lock{};
    lock.version = NV_ENC_LOCK_INPUT_BUFFER_VER;
    lock.inputBuffer = input_;
    const NVENCSTATUS status = session_.api->nvEncLockInputBuffer(session_.encoder, &lock);
    if (status != NV_ENC_SUCCESS || lock.bufferDataPtr == nullptr) {
      if (load_failures_.next()) spdlog::error("nvEncLockInputBuffer failed: {}", nvenc_status_name(status));
      return false;
    }
    auto* target = static_cast<uint8_t*>(lock.bufferDataPtr);
    // Smallest of the picture's row, the input's row and the locked pitch: a 1920-wide frame into
    // a 1280-wide input with a 5120-byte pitch copies 5120 bytes, its left 1280 pixels.
    const size_t row_bytes = std::min<size_t>({size_t{picture.width} * 4, size_t{width_} * 4, lock.pitch});
    const uint32_t rows = std::min(picture.height, height_);
    for (uint32_t row = 0; row < rows; ++row) {
      std::memcpy(target + size_t{row} * lock.pitch, picture.pixels + size_t{row} * picture.row_pitch, row_bytes);
    }
    // Kept for map(); it is 0 from buffer creation until the first successful lock.
    pitch_ = lock.pitch;
    session_.api->nvEncUnlockInputBuffer(session_.encoder, input_);
    return true;
  }

  bool map(NV_ENC_INPUT_PTR& input, NV_ENC_BUFFER_FORMAT& format, uint32_t& pitch) override {
    if (input_ == nullptr) return false;
    input = input_;
    format = format_;
    pitch = pitch_;
    return true;
  }
  void unmap() override {}

  void destroy_input() override {
    release_buffer();
    // Clearing the session makes a later release_buffer() skip the NVENC destroy call.
    session_ = NvencSession{};
  }

  void close() override {
    if (context_ != nullptr) {
      cuda_.context_destroy(context_);
      context_ = nullptr;
    }
    if (driver_loaded_) {
      driver_->unload();
      driver_loaded_ = false;
      cuda_ = CudaFunctions{};
    }
  }

 private:
  // Logs the CUDA result as a number.
  static bool cuda_ok(CUresult result, const char* call) {
    if (result == CUDA_SUCCESS) return true;
    spdlog::error("NVENC initialize failed: {} returned CUDA error {}", call, static_cast<int>(result));
    return false;
  }

  bool create_buffer(NV_ENC_BUFFER_FORMAT format) {
    NV_ENC_CREATE_INPUT_BUFFER create{};
    create.version = NV_ENC_CREATE_INPUT_BUFFER_VER;
    create.width = width_;
    create.height = height_;
    create.bufferFmt = format;
    const NVENCSTATUS status = session_.api->nvEncCreateInputBuffer(session_.encoder, &create);
    if (status != NV_ENC_SUCCESS || create.inputBuffer == nullptr) {
      spdlog::error("nvEncCreateInputBuffer failed: {} ({})", static_cast<int>(status), nvenc_status_name(status));
      return false;
    }
    input_ = create.inputBuffer;
    format_ = format;
    // A new buffer's pitch is unknown until it is locked.
    pitch_ = 0;
    return true;
  }

  void release_buffer() {
    // Without a session API the handle is only forgotten, not destroyed.
    if (input_ != nullptr && session_.api != nullptr) session_.api->nvEncDestroyInputBuffer(session_.encoder, input_);
    input_ = nullptr;
  }

  std::unique_ptr<CudaDriver> driver_;
  CudaFunctions cuda_;
  bool driver_loaded_ = false;
  CUcontext context_ = nullptr;
  NvencSession session_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  NV_ENC_INPUT_PTR input_ = nullptr;
  NV_ENC_BUFFER_FORMAT format_ = NV_ENC_BUFFER_FORMAT_ARGB;
  uint32_t pitch_ = 0;
  // Rate-limits the lock failure log in load().
  LogLimit load_failures_;
};

}  // namespace

std::unique_ptr<CudaDriver> CudaDriver::Create() { return std::make_unique<SystemCudaDriver>(); }

// Builds the device on any given CudaDriver; NvencDevice::Create() passes the system one.
std::unique_ptr<NvencDevice> make_cuda_nvenc_device(std::unique_ptr<CudaDriver> driver) {
  return std::make_unique<CudaNvencDevice>(std::move(driver));
}

std::unique_ptr<NvencDevice> NvencDevice::Create() { return make_cuda_nvenc_device(CudaDriver::Create()); }

}  // namespace vn::encode
