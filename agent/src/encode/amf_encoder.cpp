#include "encode/amf_encoder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/base/driver_guard.h"
#include "encode/amf_variant.h"
#include "encode/nv12_convert.h"
#include "encode/picture_fit.h"

namespace vn::encode {
namespace {

using amf::Result;

constexpr uint32_t kAmfDefaultFps = 60;
constexpr uint32_t kAmfDefaultBitrate = 8000000;

// After a frame is taken, how long encode() waits for the first bitstream so
// that a frame's bytes normally leave with it. Output that takes longer goes
// out with a later frame.
constexpr auto kFirstOutputWait = std::chrono::milliseconds(50);
constexpr auto kOutputPollInterval = std::chrono::milliseconds(1);

constexpr wchar_t kEncoderComponent[] = L"AMFVideoEncoderVCE_AVC";
constexpr int64_t kUsageUltraLowLatency = 1;
constexpr int64_t kProfileMain = 77;
constexpr int64_t kRateControlCbr = 1;
constexpr int64_t kNoBPictures = 0;
constexpr int64_t kQualityPresetSpeed = 1;
constexpr int64_t kPictureTypeNone = 0;
constexpr int64_t kPictureTypeIdr = 2;
constexpr int64_t kOutputTypeIdr = 0;

// Property names are ASCII: for log lines.
std::string narrow(const wchar_t* text) {
  std::string result;
  for (; *text != 0; ++text) result.push_back(static_cast<char>(*text));
  return result;
}

}  // namespace

template <typename Call>
amf::Result AmfEncoder::runtime_call(const char* what, Call&& call) {
  Result result = Result::kFail;
  uint32_t code = 0;
  if (driver_guarded([&] { result = call(); }, &code)) return result;
  if (runtime_faults_.next()) spdlog::error("AmfEncoder: SEH exception 0x{:08X} during {}", code, what);
  return Result::kFail;
}

AmfEncoder::AmfEncoder() : AmfEncoder(AmfRuntime::Create()) {}

AmfEncoder::AmfEncoder(std::unique_ptr<AmfRuntime> runtime)
    : runtime_(std::move(runtime)), reader_(CpuFrameReader::Create("AmfEncoder")) {}

AmfEncoder::~AmfEncoder() {
  shutdown();
}

bool AmfEncoder::initialize(const capture::DeviceHandle& device, const EncoderConfig& config) {
  if (!device.valid()) return false;
  shutdown();
  if (!open_runtime()) return false;

  if (!reader_->open(device)) {
    shutdown();
    return false;
  }
  width_ = config.width;
  height_ = config.height;
  fps_ = config.fps != 0 ? config.fps : kAmfDefaultFps;
  bitrate_bps_ = config.bitrate_bps != 0 ? config.bitrate_bps : kAmfDefaultBitrate;

  const Result created = runtime_call("CreateContext", [&] { return factory_->CreateContext(context_.put()); });
  if (created != Result::kOk || !context_) {
    spdlog::error("AmfEncoder: CreateContext failed");
    shutdown();
    return false;
  }
  void* d3d11_device = device.kind == capture::DeviceHandle::Kind::kD3D11 ? device.native : nullptr;
  const Result bound =
      runtime_call("InitDX11", [&] { return context_->InitDX11(d3d11_device, amf::DxVersion::kDx11_0); });
  if (bound != Result::kOk) {
    spdlog::warn("AmfEncoder: InitDX11 failed ({}), continuing with host memory", amf::code(bound));
  }

  if (!open_component()) {
    shutdown();
    return false;
  }
  return true;
}

bool AmfEncoder::open_runtime() {
  const AmfRuntime::Load load = runtime_->load();
  if (load == AmfRuntime::Load::kNotFound) {
    spdlog::error("AmfEncoder: AMF runtime not found (no AMD driver?)");
    return false;
  }
  if (load == AmfRuntime::Load::kNoEntryPoint) {
    spdlog::error("AmfEncoder: AMFInit not exported by the runtime");
    return false;
  }
  runtime_loaded_ = true;
  // Asks for 1.5.3; the interfaces used are those of every runtime since 1.4.30.
  const Result result = runtime_call("AMFInit", [&] { return runtime_->init(amf::kInitVersion, &factory_); });
  if (result != Result::kOk || factory_ == nullptr) {
    spdlog::error("AmfEncoder: AMFInit failed ({})", amf::code(result));
    factory_ = nullptr;
    runtime_->unload();
    runtime_loaded_ = false;
    return false;
  }
  return true;
}

bool AmfEncoder::open_component() {
  const Result created = runtime_call("CreateComponent", [&] {
    return factory_->CreateComponent(context_.get(), kEncoderComponent, component_.put());
  });
  if (created != Result::kOk || !component_) {
    component_.reset();
    spdlog::error("AmfEncoder: CreateComponent(VCE AVC) failed");
    return false;
  }
  // Usage first: it sets the defaults of the others.
  const struct {
    const wchar_t* name;
    amf::Variant value;
  } properties[] = {
      {L"Usage", amf::int64_variant(kUsageUltraLowLatency)},
      {L"Profile", amf::int64_variant(kProfileMain)},
      {L"TargetBitrate", amf::int64_variant(bitrate_bps_)},
      {L"RateControlMethod", amf::int64_variant(kRateControlCbr)},
      {L"FrameRate", amf::rate_variant(fps_, 1)},
      {L"IDRPeriod", amf::int64_variant(int64_t{2} * fps_)},
      {L"BPicturesPattern", amf::int64_variant(kNoBPictures)},
      {L"QualityPreset", amf::int64_variant(kQualityPresetSpeed)},
      {L"LowLatencyInternal", amf::bool_variant(true)},
      // Parameter sets with every periodic IDR, so that a decoder that missed
      // the first can start at the next key frame.
      {L"HeaderInsertionSpacing", amf::int64_variant(int64_t{2} * fps_)},
  };
  for (const auto& property : properties) {
    // A driver that does not know a setting encodes with its default.
    const Result result =
        runtime_call("SetProperty", [&] { return component_->SetProperty(property.name, property.value); });
    if (result != Result::kOk) {
      spdlog::warn("AmfEncoder: property {} rejected ({})", narrow(property.name), amf::code(result));
    }
  }
  const auto width = static_cast<int32_t>(width_);
  const auto height = static_cast<int32_t>(height_);
  if (runtime_call("Init", [&] { return component_->Init(amf::SurfaceFormat::kNv12, width, height); }) != Result::kOk) {
    spdlog::error("AmfEncoder: component Init({}x{}) failed", width_, height_);
    close_component();
    return false;
  }
  nv12_.assign(Nv12Layout::of(width_, height_).total_size(), 0);
  padded_.clear();
  spdlog::info("AmfEncoder: AMF VCE ready, {}x{} @ {} fps, {} kbps", width_, height_, fps_, bitrate_bps_ / 1000);
  return true;
}

void AmfEncoder::close_component() {
  if (!component_) return;
  runtime_call("Terminate", [&] { return component_->Terminate(); });
  component_.reset();
}

bool AmfEncoder::encode(const capture::CapturedFrame& frame, EncodedFrame& out) {
  if (!component_ || !frame.has_pixels()) return false;
  capture::CpuPicture view;
  if (!reader_->map(frame, view)) return false;
  const capture::CpuPicture source = fit_picture(view, width_, height_, padded_);
  convert_to_nv12(source.pixels, source.row_pitch, source.order, width_, height_, nv12_.data());
  reader_->unmap();

  amf::Ref<amf::AMFSurface> surface;
  const auto width = static_cast<int32_t>(width_);
  const auto height = static_cast<int32_t>(height_);
  const Result allocated = runtime_call("AllocSurface", [&] {
    return context_->AllocSurface(amf::MemoryType::kHost, amf::SurfaceFormat::kNv12, width, height, surface.put());
  });
  if (allocated != Result::kOk || !surface) {
    if (alloc_failures_.next()) spdlog::error("AmfEncoder: AllocSurface failed");
    return false;
  }
  if (!fill_surface(surface.get())) {
    if (alloc_failures_.next()) spdlog::error("AmfEncoder: AllocSurface gave no writable NV12 planes");
    return false;
  }
  const bool idr = idr_requested_.exchange(false);
  surface->SetProperty(L"ForcePictureType", amf::int64_variant(idr ? kPictureTypeIdr : kPictureTypeNone));
  if (idr) {
    // A forced IDR usually answers a decoder that lost pictures: it carries
    // the parameter sets too.
    surface->SetProperty(L"InsertSPS", amf::bool_variant(true));
    surface->SetProperty(L"InsertPPS", amf::bool_variant(true));
  }

  out.data.clear();
  out.key_frame = false;
  const Submitted submitted = submit(surface.get(), frame.frame_number, out);
  surface.reset();  // a component that took it holds its own reference
  if (submitted == Submitted::kNotTaken) {
    if (idr) idr_requested_.store(true);  // the IDR goes with the next frame instead
  } else {
    drain_output(submitted == Submitted::kWithOutput, out);
  }
  out.frame_number = frame.frame_number;
  out.capture_timestamp_us = frame.timestamp_us;
  out.width = width_;
  out.height = height_;
  return !out.data.empty();
}

bool AmfEncoder::fill_surface(amf::AMFSurface* surface) {
  const Nv12Layout layout = Nv12Layout::of(width_, height_);
  const struct {
    amf::PlaneType type;
    const uint8_t* rows;
    size_t pitch;
    uint32_t height;
  } planes[] = {
      {amf::PlaneType::kY, nv12_.data(), layout.width, layout.height},
      {amf::PlaneType::kUv, nv12_.data() + layout.luma_size(), layout.chroma_pitch, layout.chroma_height},
  };
  for (const auto& source : planes) {
    amf::AMFPlane* plane = surface->GetPlane(source.type);  // the surface's, not a reference
    if (plane == nullptr) return false;
    auto* target = static_cast<uint8_t*>(plane->GetNative());
    const int32_t pitch = plane->GetHPitch();
    const int32_t height = plane->GetHeight();
    if (target == nullptr || pitch <= 0 || height <= 0) return false;
    // Never more rows or bytes a row than the plane has: for an odd size the
    // packed picture has a whole chroma pair for the last column and row,
    // which the runtime's chroma plane (width / 2 pairs, height / 2 rows) may lack.
    const uint32_t rows = std::min(source.height, static_cast<uint32_t>(height));
    const size_t row_bytes = std::min(source.pitch, static_cast<size_t>(pitch));
    for (uint32_t row = 0; row < rows; ++row) {
      std::memcpy(target + size_t{row} * static_cast<size_t>(pitch), source.rows + row * source.pitch, row_bytes);
    }
  }
  return true;
}

AmfEncoder::Submitted AmfEncoder::submit(amf::AMFSurface* surface, uint32_t frame_number, EncodedFrame& out) {
  const auto submit_once = [&] {
    return runtime_call("SubmitInput", [&] { return component_->SubmitInput(surface); });
  };
  Result result = submit_once();
  if (result == Result::kInputFull) {
    // The queue is full and the surface was not taken: take the output that
    // is waiting, then one more try. Refused twice, the frame is dropped.
    drain_output(true, out);
    result = submit_once();
    if (result == Result::kInputFull) {
      if (dropped_frames_.next()) spdlog::warn("AmfEncoder: input queue full, frame {} dropped", frame_number);
      return Submitted::kNotTaken;
    }
  }
  switch (result) {
    case Result::kOk: return Submitted::kWithOutput;
    case Result::kNeedMoreInput:  // taken; the component needs more input before output
      return Submitted::kWithoutOutput;
    default:
      if (submit_failures_.next()) spdlog::warn("AmfEncoder: SubmitInput failed ({})", amf::code(result));
      return Submitted::kNotTaken;
  }
}

void AmfEncoder::drain_output(bool wait_for_first, EncodedFrame& out) {
  const auto deadline = std::chrono::steady_clock::now() + kFirstOutputWait;
  bool waiting = wait_for_first;
  for (;;) {
    amf::Ref<amf::AMFData> data;
    const Result result = runtime_call("QueryOutput", [&] { return component_->QueryOutput(data.put()); });
    if (result == Result::kOk && data) {
      append_output(data.get(), out);
      waiting = false;  // from here on only what is ready
      continue;
    }
    if (result == Result::kOk || result == Result::kRepeat) {  // nothing ready yet
      if (waiting && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kOutputPollInterval);
        continue;
      }
      return;
    }
    if (result != Result::kEof && output_failures_.next()) {
      spdlog::warn("AmfEncoder: QueryOutput failed ({})", amf::code(result));
    }
    return;
  }
}

void AmfEncoder::append_output(amf::AMFData* data, EncodedFrame& out) {
  amf::Ref<amf::AMFBuffer> buffer;
  if (data->QueryInterface(amf::kIidAMFBuffer, buffer.put_void()) != Result::kOk || !buffer) {
    if (output_failures_.next()) spdlog::warn("AmfEncoder: output is not a buffer");
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer->GetNative());  // the buffer's, not a copy
  const size_t size = buffer->GetSize();
  if (bytes != nullptr) out.data.insert(out.data.end(), bytes, bytes + size);

  amf::Variant type = amf::empty_variant();
  if (buffer->GetProperty(L"OutputDataType", &type) == Result::kOk) {
    int64_t value = -1;
    if (amf::variant_to_int64(type, value) && value == kOutputTypeIdr) out.key_frame = true;
    amf::clear_variant(type);  // what it received is ours
  }
}

void AmfEncoder::request_idr() {
  idr_requested_.store(true);
}

void AmfEncoder::reconfigure_bitrate(uint32_t bitrate_bps) {
  if (!component_ || bitrate_bps == 0) return;
  bitrate_bps_ = bitrate_bps;
  component_->SetProperty(L"TargetBitrate", amf::int64_variant(bitrate_bps));
}

bool AmfEncoder::reconfigure_resolution(uint32_t width, uint32_t height) {
  if (!context_ || width == 0 || height == 0) return false;
  width_ = width;
  height_ = height;
  close_component();
  reader_->reset();
  return open_component();
}

EncoderInfo AmfEncoder::info() const {
  EncoderInfo info;
  info.h264 = 1;
  info.max_width = 1920;
  info.max_height = 1080;
  info.name = "AMF (AMD VCE)";
  return info;
}

void AmfEncoder::shutdown() {
  // Components before their context, the library last.
  close_component();
  if (context_) {
    runtime_call("Terminate", [&] { return context_->Terminate(); });
    context_.reset();
  }
  factory_ = nullptr;  // not reference-counted: it goes with the library
  reader_->close();
  if (runtime_loaded_) {
    runtime_->unload();
    runtime_loaded_ = false;
  }
}

}  // namespace vn::encode
