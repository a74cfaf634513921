/*
 * Drives an NVENC encode session. initialize() runs five stages in order: open the platform
 * device, load the driver's function list, open the session, configure it, then create the input
 * and a bitstream buffer. If any stage fails, everything done so far is undone through
 * shutdown_locked(). encode() loads a frame into the device's input, maps it, encodes it
 * synchronously into the single bitstream buffer, copies the bytes out and unmaps. Public calls
 * take mutex_ and forward to *_locked helpers, so reconfigure_resolution() can shut down and
 * re-initialise under one lock; request_idr() alone skips the lock and only sets an atomic flag.
 */
#include "encode/nvenc_encoder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/driver_guard.h"

namespace vn::encode {
namespace {

// Keeps the text after the last slash or backslash, so "agent/src/encode/nvenc_encoder.cpp" logs
// as "nvenc_encoder.cpp"; a path with neither separator is returned whole.
std::string_view file_name(const char* path) {
  const std::string_view text(path);
  const size_t slash = text.find_last_of("/\\");
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

}  // namespace

NvencEncoder::NvencEncoder() : NvencEncoder(NvencRuntime::Create(), NvencDevice::Create()) {}

NvencEncoder::NvencEncoder(std::unique_ptr<NvencRuntime> runtime, std::unique_ptr<NvencDevice> device)
    : runtime_(std::move(runtime)), device_(std::move(device)) {}

// Releases the buffers, the session and the loaded library even when the owner never called
// shutdown().
NvencEncoder::~NvencEncoder() { shutdown(); }

bool NvencEncoder::succeeded(NVENCSTATUS status, const char* file, int line) {
  if (status == NV_ENC_SUCCESS) return true;
  spdlog::error("NVENC error {} ({}) at {}:{}", static_cast<int>(status), nvenc_status_name(status), file_name(file),
                line);
  return false;
}

template <typename Call>
bool NvencEncoder::guarded(const char* what, Call&& call) {
  uint32_t code = 0;
  // When driver_guarded reports a fault, code holds the fault code, which is logged with the
  // call's name.
  if (driver_guarded(call, &code)) return true;
  spdlog::error("NVENC: SEH exception 0x{:08X} during {}", code, what);
  return false;
}

bool NvencEncoder::initialize(const capture::DeviceHandle& device, const EncoderConfig& config) {
  std::lock_guard lock(mutex_);
  return initialize_locked(device, config);
}

// A second call while initialised keeps the running session and ignores the new config.
// device_handle_, config_ and settings_ are stored before the stages run because the stage lambdas
// read them. Stages stop at the first false, and shutdown_locked() then releases whatever the
// earlier stages made.
bool NvencEncoder::initialize_locked(const capture::DeviceHandle& device, const EncoderConfig& config) {
  if (initialized_) {
    spdlog::warn("NvencEncoder already initialized");
    return true;
  }
  if (!device.valid()) {
    spdlog::error("NvencEncoder::initialize received null D3D11 device");
    return false;
  }
  device_handle_ = device;
  config_ = config;
  settings_ = NvencSettings::from(config);
  spdlog::info("NVENC initialize begin: {}x{} @ {} fps bitrate={} bps codec={}", settings_.width, settings_.height,
               settings_.fps, settings_.bitrate_bps, settings_.codec);

  const auto open_device = [this] { return device_->open(device_handle_); };
  const auto load_api = [this] {
    // The list is zeroed and given its version before the runtime fills it. A failed load leaves
    // api_loaded_ false, so shutdown does not unload.
    api_ = NV_ENCODE_API_FUNCTION_LIST{};
    api_.version = NV_ENCODE_API_FUNCTION_LIST_VER;
    api_loaded_ = runtime_->load(api_);
    if (api_loaded_) spdlog::info("NVENC API loaded successfully");
    return api_loaded_;
  };
  // The order matters: the session needs the device and the function list, configuration needs the
  // session, and the buffers need the configured session.
  const std::pair<const char*, std::function<bool()>> stages[] = {
      {device_->open_stage(), open_device},
      {"load_nvenc_api", load_api},
      {"open_encode_session", [this] { return open_session(); }},
      {"init_encoder", [this] { return init_encoder(); }},
      {"allocate_io_buffers", [this] { return allocate_io_buffers(); }},
  };
  for (const auto& [name, run] : stages) {
    spdlog::info("NVENC initialize stage: {}", name);
    if (!run()) {
      shutdown_locked();
      return false;
    }
  }
  initialized_ = true;
  spdlog::info("NVENC initialize stages completed successfully");
  spdlog::info("NVENC encoder initialized: {}x{} @ {} fps, {} kbps, codec={}", settings_.width, settings_.height,
               settings_.fps, settings_.bitrate_bps / 1000, settings_.codec_name());
  return true;
}

// Opens the session on the device type and native pointer the platform device reports, asking for
// the packaged header's API version; encoder_ is set only on success.
bool NvencEncoder::open_session() {
  NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS params{};
  params.version = NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER;
  params.deviceType = device_->type();
  params.device = device_->session_device();
  params.apiVersion = NVENCAPI_VERSION;
  void* session = nullptr;
  NVENCSTATUS status = NV_ENC_ERR_GENERIC;
  if (!guarded("nvEncOpenEncodeSessionEx", [&] { status = api_.nvEncOpenEncodeSessionEx(&params, &session); })) {
    return false;
  }
  if (!succeeded(status)) {
    // A failed open can still hand out a session that must be destroyed.
    if (session != nullptr) api_.nvEncDestroyEncoder(session);
    return false;
  }
  encoder_ = session;
  spdlog::info("NVENC session opened");
  return true;
}

// Starts from the driver's preset configuration, overlays the stream settings, then builds
// init_params_ pointing at encode_config_. Both are kept for reconfigure_bitrate(). If no preset
// is accepted, this fails before the session is initialised.
bool NvencEncoder::init_encoder() {
  std::optional<NvencPresetChoice> choice = select_nvenc_preset(api_, encoder_, settings_);
  if (!choice) return false;
  encode_config_ = choice->preset_config.presetCfg;
  apply_nvenc_settings(encode_config_, settings_);
  init_params_ = nvenc_initialize_params(settings_, *choice, &encode_config_);
  spdlog::info(
      "Initializing NVENC: apiVersion=0x{:08X} initVersion=0x{:08X} presetVersion=0x{:08X} codec={} preset={} "
      "tuning={} async={} customConfig={} bufferFormat=0x{:08X}",
      static_cast<uint32_t>(NVENCAPI_VERSION), static_cast<uint32_t>(init_params_.version),
      static_cast<uint32_t>(choice->preset_config.version), settings_.codec_name(), guid_text(choice->preset),
      static_cast<int>(init_params_.tuningInfo), init_params_.enableEncodeAsync,
      init_params_.encodeConfig != nullptr ? 1 : 0, static_cast<uint32_t>(init_params_.bufferFormat));
  NVENCSTATUS status = NV_ENC_ERR_GENERIC;
  if (!guarded("nvEncInitializeEncoder", [&] { status = api_.nvEncInitializeEncoder(encoder_, &init_params_); })) {
    return false;
  }
  if (!succeeded(status)) return false;
  spdlog::info("NVENC encoder configured: preset={} tuning={} CBR {}kbps gopLen={}", guid_text(choice->preset),
               static_cast<int>(init_params_.tuningInfo), settings_.bitrate_bps / 1000, encode_config_.gopLength);
  return true;
}

// The device creates and registers its input on the open session. A single bitstream buffer is
// enough because each synchronous result is copied out before the next picture.
bool NvencEncoder::allocate_io_buffers() {
  if (!device_->create_input(NvencSession{&api_, encoder_}, settings_.width, settings_.height)) return false;
  NV_ENC_CREATE_BITSTREAM_BUFFER create{};
  create.version = NV_ENC_CREATE_BITSTREAM_BUFFER_VER;
  if (!succeeded(api_.nvEncCreateBitstreamBuffer(encoder_, &create))) return false;
  bitstream_ = create.bitstreamBuffer;
  spdlog::info("NVENC I/O buffers allocated ({} + bitstream)", device_->input_description());
  return true;
}

// Returns false with no session, for a frame without pixels, or when load or map fails. Once the
// input is mapped, every exit goes through fail() or the final unmap(). Returns true only when the
// copied bitstream is non-empty.
bool NvencEncoder::encode(const capture::CapturedFrame& frame, EncodedFrame& out) {
  std::lock_guard lock(mutex_);
  if (!initialized_ || !frame.has_pixels()) return false;
  if (!device_->load(frame)) return false;

  NV_ENC_INPUT_PTR input = nullptr;
  NV_ENC_BUFFER_FORMAT format = NV_ENC_BUFFER_FORMAT_ARGB;
  uint32_t pitch = 0;
  if (!device_->map(input, format, pitch)) return false;

  NV_ENC_PIC_PARAMS picture{};
  picture.version = NV_ENC_PIC_PARAMS_VER;
  picture.inputWidth = settings_.width;
  picture.inputHeight = settings_.height;
  picture.inputPitch = pitch;
  picture.inputBuffer = input;
  picture.outputBitstream = bitstream_;
  picture.bufferFmt = format;
  picture.pictureStruct = NV_ENC_PIC_STRUCT_FRAME;
  picture.inputTimeStamp = frame.timestamp_us;
  picture.completionEvent = nullptr;  // synchronous: the bitstream is ready when the call returns
  // exchange takes the request atomically, so a request_idr() arriving after this point stays set
  // for the next picture.
  const bool force_idr = idr_requested_.exchange(false);
  if (force_idr) {
    // With its parameter sets, so that a decoder that lost them starts here.
    picture.encodePicFlags = NV_ENC_PIC_FLAG_FORCEIDR | NV_ENC_PIC_FLAG_OUTPUT_SPSPPS;
    spdlog::debug("Forcing IDR frame {}", frame.frame_number);
  }
  // A request taken by a picture that does not come out stays pending.
  const auto fail = [&] {
    if (force_idr) idr_requested_.store(true);
    device_->unmap();
    return false;
  };

  NVENCSTATUS status = NV_ENC_ERR_GENERIC;
  if (!guarded("nvEncEncodePicture", [&] { status = api_.nvEncEncodePicture(encoder_, &picture); })) return fail();
  if (status == NV_ENC_ERR_NEED_MORE_INPUT) return fail();
  if (status != NV_ENC_SUCCESS) {
    if (encode_failures_.next()) spdlog::error("nvEncEncodePicture failed: {}", nvenc_status_name(status));
    return fail();
  }

  NV_ENC_LOCK_BITSTREAM locked{};
  locked.version = NV_ENC_LOCK_BITSTREAM_VER;
  locked.outputBitstream = bitstream_;
  if (!guarded("nvEncLockBitstream", [&] { status = api_.nvEncLockBitstream(encoder_, &locked); })) return fail();
  if (status != NV_ENC_SUCCESS) {
    if (encode_failures_.next()) spdlog::error("nvEncLockBitstream failed: {}", nvenc_status_name(status));
    return fail();
  }
  // A null buffer pointer yields empty data, so the call returns false after unlocking and
  // unmapping.
  const auto* bytes = static_cast<const uint8_t*>(locked.bitstreamBufferPtr);
  if (bytes != nullptr) {
    out.data.assign(bytes, bytes + locked.bitstreamSizeInBytes);
  } else {
    out.data.clear();
  }
  out.frame_number = frame.frame_number;
  out.capture_timestamp_us = frame.timestamp_us;
  out.encode_done_us = now_us();
  // key_frame follows the picture type the driver reports, so forced IDRs and the periodic ones
  // from idrPeriod both count.
  out.key_frame = locked.pictureType == NV_ENC_PIC_TYPE_IDR;
  out.width = settings_.width;
  out.height = settings_.height;
  // The bytes are already copied, so a fault while unlocking is only logged before the input is
  // unmapped.
  guarded("nvEncUnlockBitstream", [&] { api_.nvEncUnlockBitstream(encoder_, bitstream_); });
  device_->unmap();
  return !out.data.empty();
}

void NvencEncoder::request_idr() { idr_requested_.store(true); }

// Ignored before initialisation and for a rate of 0. apply_nvenc_bitrate() may raise the peak and
// writes it back into settings_.peak_bitrate_bps; for example, a peak of 12,000,000 with a new
// rate of 15,000,000 becomes 15,000,000. The stored parameters are resent with forceIDR and
// without an encoder reset, and a failed call is only logged.
void NvencEncoder::reconfigure_bitrate(uint32_t bitrate_bps) {
  std::lock_guard lock(mutex_);
  if (!initialized_ || bitrate_bps == 0) return;
  apply_nvenc_bitrate(encode_config_, bitrate_bps, settings_.fps, settings_.peak_bitrate_bps);
  settings_.bitrate_bps = bitrate_bps;
  NV_ENC_RECONFIGURE_PARAMS params{};
  params.version = NV_ENC_RECONFIGURE_PARAMS_VER;
  params.reInitEncodeParams = init_params_;
  params.reInitEncodeParams.encodeConfig = &encode_config_;
  params.resetEncoder = 0;
  params.forceIDR = 1;
  NVENCSTATUS status = NV_ENC_ERR_GENERIC;
  if (!guarded("nvEncReconfigureEncoder", [&] { status = api_.nvEncReconfigureEncoder(encoder_, &params); })) return;
  if (status == NV_ENC_SUCCESS) {
    spdlog::info("NVENC bitrate reconfigured to {} kbps", bitrate_bps / 1000);
  } else {
    spdlog::error("NVENC reconfigure_bitrate failed: {} ({})", static_cast<int>(status), nvenc_status_name(status));
  }
}

bool NvencEncoder::reconfigure_resolution(uint32_t width, uint32_t height) {
  std::lock_guard lock(mutex_);
  if (!initialized_ || width == 0 || height == 0) return false;
  spdlog::info("Reconfiguring resolution to {}x{}", width, height);
  // The running bitrate and peak carry over to the new session.
  EncoderConfig config = config_;
  config.width = width;
  config.height = height;
  config.bitrate_bps = settings_.bitrate_bps;
  config.max_bitrate_bps = settings_.peak_bitrate_bps;
  // A copy, because initialize_locked() assigns device_handle_ from its argument, which would
  // otherwise be the member itself.
  const capture::DeviceHandle device = device_handle_;
  shutdown_locked();
  return initialize_locked(device, config);
}

// Fixed capabilities that do not depend on the session: H.264 and HEVC, no AV1, encode time
// reported, and up to 4096x4096.
EncoderInfo NvencEncoder::info() const {
  EncoderInfo info;
  info.h264 = 1;
  info.hevc = 1;
  info.av1 = 0;
  info.reports_encode_time = 1;
  info.max_width = 4096;
  info.max_height = 4096;
  info.name = "NVENC";
  return info;
}

void NvencEncoder::shutdown() {
  std::lock_guard lock(mutex_);
  shutdown_locked();
}

// Releases in reverse order of acquisition: the bitstream buffer, the device input (unregistering
// needs the session), the session, the device, and last the library whose functions the earlier
// calls use. Session-side steps are skipped when their handle is null, so a partial initialize or
// a repeated call releases only what is held. held is read first so that only a shutdown that had
// something to free writes the log line.
void NvencEncoder::shutdown_locked() {
  const bool held = initialized_ || encoder_ != nullptr || api_loaded_;
  if (bitstream_ != nullptr) {
    guarded("nvEncDestroyBitstreamBuffer", [&] { api_.nvEncDestroyBitstreamBuffer(encoder_, bitstream_); });
    bitstream_ = nullptr;
  }
  device_->destroy_input();
  if (encoder_ != nullptr) {
    guarded("nvEncDestroyEncoder", [&] { api_.nvEncDestroyEncoder(encoder_); });
    encoder_ = nullptr;
  }
  device_->close();
  if (api_loaded_) {
    runtime_->unload();
    api_loaded_ = false;
  }
  api_ = NV_ENCODE_API_FUNCTION_LIST{};
  initialized_ = false;
  if (held) spdlog::info("NVENC encoder shut down");
}

}  // namespace vn::encode
