/*
 * Implements the Windows NVENC device on the capture's Direct3D 11 device. open() takes the device
 * and its immediate context, and create_input() makes an input texture of the encode size and
 * registers it with the session. Each frame then goes through load() (a GPU copy into that
 * texture), map() (handing it to NVENC) and unmap(). The texture's channel order follows the
 * captured frame, so a switch between BGRA and RGBA sources re-creates and re-registers it. Driver
 * calls that can fault run under seh_guarded, and per-frame failure logs are gated by LogLimit
 * counters.
 */
#include <d3d11.h>
#include <wrl/client.h>

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/base/log_limit.h"
#include "core/base/seh_guard_win.h"
#include "encode/nvenc_device.h"
#include "encode/nvenc_runtime.h"

namespace vn::encode {
namespace {

// True for both RGBA formats, linear and sRGB; load() treats every other format, BGRA included, as
// BGRA.
bool is_rgba(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
}

// The session runs on the capture's Direct3D 11 device. Each captured texture
// is copied on the GPU into an input texture of the configured size that is
// registered with NVENC and mapped for each picture.
class D3D11NvencDevice final : public NvencDevice {
 public:
  // The input goes first because unregistering the texture calls into the session while the device
  // is still held; close() then drops the context and device.
  ~D3D11NvencDevice() override {
    destroy_input();
    close();
  }

  // Names the encoder's first initialisation stage, the one that calls open(), after the call that
  // can fail there.
  const char* open_stage() const override { return "GetImmediateContext"; }
  const char* input_description() const override { return "staging texture"; }

  // Rejects handles of another kind and handles with no native pointer. The context is fetched
  // under the fault guard; a fault or a null context makes open() return false with context_
  // empty, while device_ stays set until close().
  bool open(const capture::DeviceHandle& device) override {
    if (device.kind != capture::DeviceHandle::Kind::kD3D11 || device.native == nullptr) {
      spdlog::error("NvencEncoder::initialize received null D3D11 device");
      return false;
    }
    device_ = static_cast<ID3D11Device*>(device.native);  // takes its own reference
    context_.Reset();
    uint32_t code = 0;
    if (!seh_guarded([this] { device_->GetImmediateContext(context_.ReleaseAndGetAddressOf()); }, &code)) {
      spdlog::error("NVENC: SEH exception 0x{:08X} during GetImmediateContext", code);
      context_.Reset();
      return false;
    }
    if (context_ == nullptr) {
      spdlog::error("NVENC initialize failed: GetImmediateContext returned null context");
      return false;
    }
    return true;
  }

  NV_ENC_DEVICE_TYPE type() const override { return NV_ENC_DEVICE_TYPE_DIRECTX; }
  void* session_device() const override { return device_.Get(); }

  // Keeps the session for later registration and unregistration, then starts with a BGRA texture
  // registered as ARGB; load() replaces it with an RGBA one if a frame needs it.
  bool create_input(const NvencSession& session, uint32_t width, uint32_t height) override {
    session_ = session;
    width_ = width;
    height_ = height;
    return create_texture(DXGI_FORMAT_B8G8R8A8_UNORM);
  }

  // Fails when no input was created or the frame has no texture. Example: a 1920x1080 frame copied
  // into a 1280x720 input moves only its top-left 1280x720 through the box. A 1280x720 frame
  // copied into a 1920x1080 input fills only that corner and leaves the rest of the texture as it
  // was.
  bool load(const capture::CapturedFrame& frame) override {
    if (texture_ == nullptr || frame.texture == nullptr) return false;
    auto* source = static_cast<ID3D11Texture2D*>(frame.texture);
    D3D11_TEXTURE2D_DESC desc{};
    source->GetDesc(&desc);
    // Copies need one channel order on both sides; an RGBA output gets an
    // RGBA input texture, which NVENC reads as ABGR.
    const DXGI_FORMAT wanted = is_rgba(desc.Format) ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_B8G8R8A8_UNORM;
    // A format change releases the old texture, unmapping and unregistering it, before a new one
    // of the same size is created and registered.
    if (wanted != texture_format_) {
      release_texture();
      if (!create_texture(wanted)) return false;
    }
    uint32_t code = 0;
    bool copied = false;
    if (desc.Width == width_ && desc.Height == height_) {
      copied = seh_guarded([&] { context_->CopyResource(texture_.Get(), source); }, &code);
    } else {
      const D3D11_BOX box{0, 0, 0, std::min<UINT>(desc.Width, width_), std::min<UINT>(desc.Height, height_), 1};
      copied = seh_guarded([&] { context_->CopySubresourceRegion(texture_.Get(), 0, 0, 0, 0, source, 0, &box); }, &code);
    }
    if (!copied) {
      if (load_failures_.next()) spdlog::error("NVENC: SEH exception 0x{:08X} during CopyResource", code);
      return false;
    }
    return true;
  }

  // Maps the registered texture for one picture and keeps the mapped pointer so that unmap() can
  // release it. When the driver reports no format, the format given at registration is used; pitch
  // stays 0 for this texture input.
  bool map(NV_ENC_INPUT_PTR& input, NV_ENC_BUFFER_FORMAT& format, uint32_t& pitch) override {
    NV_ENC_MAP_INPUT_RESOURCE map{};
    map.version = NV_ENC_MAP_INPUT_RESOURCE_VER;
    map.registeredResource = registered_;
    NVENCSTATUS status = NV_ENC_ERR_GENERIC;
    uint32_t code = 0;
    if (!seh_guarded([&] { status = session_.api->nvEncMapInputResource(session_.encoder, &map); }, &code)) {
      if (map_failures_.next()) spdlog::error("NVENC: SEH exception 0x{:08X} during nvEncMapInputResource", code);
      return false;
    }
    if (status != NV_ENC_SUCCESS) {
      if (map_failures_.next()) spdlog::error("nvEncMapInputResource failed: {}", nvenc_status_name(status));
      return false;
    }
    mapped_ = map.mappedResource;
    input = mapped_;
    format = map.mappedBufferFmt != NV_ENC_BUFFER_FORMAT_UNDEFINED ? map.mappedBufferFmt : registered_format_;
    pitch = 0;
    return true;
  }

  // Does nothing when nothing is mapped, so the encoder can call it after every outcome. mapped_
  // is cleared even when the call faults.
  void unmap() override {
    if (mapped_ == nullptr) return;
    uint32_t code = 0;
    if (!seh_guarded([&] { session_.api->nvEncUnmapInputResource(session_.encoder, mapped_); }, &code)) {
      spdlog::error("NVENC: SEH exception 0x{:08X} during nvEncUnmapInputResource", code);
    }
    mapped_ = nullptr;
  }

  // Clearing the session makes release_texture() skip any later unregister call into an encoder
  // that is about to be destroyed.
  void destroy_input() override {
    release_texture();
    session_ = NvencSession{};
  }

  void close() override {
    context_.Reset();
    device_.Reset();
  }

 private:
  // Creates a default-usage texture of the input size that can serve as a copy destination, then
  // registers it with NVENC: ABGR for RGBA, ARGB otherwise. texture_format_ is set as soon as the
  // texture exists; registered_ and registered_format_ are set only after registration succeeds.
  bool create_texture(DXGI_FORMAT format) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width_;
    desc.Height = height_;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    const HRESULT hr = device_->CreateTexture2D(&desc, nullptr, texture_.ReleaseAndGetAddressOf());
    if (FAILED(hr) || texture_ == nullptr) {
      spdlog::error("Failed to create staging texture: 0x{:08X}", static_cast<uint32_t>(hr));
      texture_.Reset();
      return false;
    }
    texture_format_ = format;

    NV_ENC_REGISTER_RESOURCE registration{};
    registration.version = NV_ENC_REGISTER_RESOURCE_VER;
    registration.resourceType = NV_ENC_INPUT_RESOURCE_TYPE_DIRECTX;
    registration.width = width_;
    registration.height = height_;
    registration.resourceToRegister = texture_.Get();
    registration.bufferFormat = format == DXGI_FORMAT_R8G8B8A8_UNORM ? NV_ENC_BUFFER_FORMAT_ABGR : NV_ENC_BUFFER_FORMAT_ARGB;
    registration.bufferUsage = NV_ENC_INPUT_IMAGE;
    const NVENCSTATUS status = session_.api->nvEncRegisterResource(session_.encoder, &registration);
    if (status != NV_ENC_SUCCESS || registration.registeredResource == nullptr) {
      spdlog::error("NVENC error {} ({}) registering the input texture", static_cast<int>(status),
                    nvenc_status_name(status));
      return false;
    }
    registered_ = registration.registeredResource;
    registered_format_ = registration.bufferFormat;
    return true;
  }

  // Unmaps first so that the resource is no longer in use when it is unregistered. Unregistering
  // is skipped when no session is held, and the texture is dropped either way.
  void release_texture() {
    unmap();
    if (registered_ != nullptr && session_.api != nullptr) {
      uint32_t code = 0;
      seh_guarded([&] { session_.api->nvEncUnregisterResource(session_.encoder, registered_); }, &code);
    }
    registered_ = nullptr;
    texture_.Reset();
  }

  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture_;
  DXGI_FORMAT texture_format_ = DXGI_FORMAT_UNKNOWN;
  NvencSession session_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  NV_ENC_REGISTERED_PTR registered_ = nullptr;
  NV_ENC_BUFFER_FORMAT registered_format_ = NV_ENC_BUFFER_FORMAT_ARGB;
  NV_ENC_INPUT_PTR mapped_ = nullptr;
  LogLimit load_failures_;
  LogLimit map_failures_;
};

}  // namespace

// On Windows the encoder's default device is this Direct3D 11 one.
std::unique_ptr<NvencDevice> NvencDevice::Create() { return std::make_unique<D3D11NvencDevice>(); }

}  // namespace vn::encode
