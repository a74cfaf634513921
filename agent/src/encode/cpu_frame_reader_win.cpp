/*
 * Reads Direct3D 11 frames on the CPU. open() keeps references to the device and its immediate
 * context, map() copies each texture into a CPU-readable staging texture and maps it, and unmap()
 * ends the mapping. The staging texture is kept across frames and is rebuilt only on a size change
 * or after reset(). close(), which the destructor calls, unmaps before dropping anything.
 */
#include <d3d11.h>
#include <wrl/client.h>

#include <spdlog/spdlog.h>

#include <utility>

#include "core/base/log_limit.h"
#include "encode/cpu_frame_reader.h"

namespace vn::encode {
namespace {

// Copies each captured texture into a staging texture of the same size and
// format and maps it for reading.
class StagingFrameReader final : public CpuFrameReader {
 public:
  explicit StagingFrameReader(std::string owner) : owner_(std::move(owner)) {}
  ~StagingFrameReader() override { close(); }

  bool open(const capture::DeviceHandle& device) override {
    if (device.kind != capture::DeviceHandle::Kind::kD3D11 || device.native == nullptr) {
      spdlog::error("{}: frames need a Direct3D 11 device on this platform", owner_);
      return false;
    }
    auto* d3d = static_cast<ID3D11Device*>(device.native);
    // Reopening with the same device keeps the held reference. A different device replaces it and
    // releases the old one.
    if (d3d != device_.Get()) device_ = d3d;  // takes its own reference
    // ReleaseAndGetAddressOf drops any context from an earlier open() before fetching the current
    // one.
    device_->GetImmediateContext(context_.ReleaseAndGetAddressOf());
    if (context_ == nullptr) {
      spdlog::error("{}: no immediate context", owner_);
      return false;
    }
    return true;
  }

  void close() override {
    // This must run first: unmap() does nothing once the staging texture or the context is gone.
    unmap();
    reset();
    context_.Reset();
    device_.Reset();
  }

  void reset() override {
    staging_.Reset();
    staging_width_ = 0;
    staging_height_ = 0;
  }

  bool map(const capture::CapturedFrame& frame, capture::CpuPicture& view) override {
    if (frame.texture == nullptr || device_ == nullptr || context_ == nullptr) return false;
    auto* texture = static_cast<ID3D11Texture2D*>(frame.texture);
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // The staging texture is rebuilt when none exists or when the width or height differs from the
    // last frame, e.g. going from 1920x1080 to 2560x1440.
    if (staging_ == nullptr || staging_width_ != desc.Width || staging_height_ != desc.Height) {
      reset();
      D3D11_TEXTURE2D_DESC staging_desc = desc;
      // The copy target must be a single-mip, single-sample, unbound staging texture with CPU read
      // access. The rest of the source description, the format included, carries over.
      staging_desc.MipLevels = 1;
      staging_desc.ArraySize = 1;
      staging_desc.SampleDesc.Count = 1;
      staging_desc.SampleDesc.Quality = 0;
      staging_desc.Usage = D3D11_USAGE_STAGING;
      staging_desc.BindFlags = 0;
      staging_desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      staging_desc.MiscFlags = 0;
      if (FAILED(device_->CreateTexture2D(&staging_desc, nullptr, staging_.ReleaseAndGetAddressOf())) || staging_ == nullptr) {
        staging_.Reset();
        if (staging_failures_.next()) spdlog::error("{}: staging texture creation failed", owner_);
        return false;
      }
      staging_width_ = desc.Width;
      staging_height_ = desc.Height;
      // The source format decides the channel order reported in the view. Any format other than
      // the two RGBA ones is reported as BGRA.
      source_is_rgba_ =
          desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM || desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
    }

    context_->CopyResource(staging_.Get(), texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context_->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
      if (map_failures_.next()) spdlog::error("{}: Map failed", owner_);
      return false;
    }
    // This tells unmap() that there is a mapping to release.
    mapped_ = true;
    view.pixels = static_cast<const uint8_t*>(mapped.pData);
    view.width = staging_width_;
    view.height = staging_height_;
    view.row_pitch = mapped.RowPitch;
    view.order = source_is_rgba_ ? capture::PixelOrder::kRgba : capture::PixelOrder::kBgra;
    return true;
  }

  void unmap() override {
    if (mapped_ && context_ != nullptr && staging_ != nullptr) context_->Unmap(staging_.Get(), 0);
    mapped_ = false;
  }

 private:
  std::string owner_;
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> staging_;
  UINT staging_width_ = 0;
  UINT staging_height_ = 0;
  bool source_is_rgba_ = false;
  bool mapped_ = false;
  LogLimit staging_failures_;  // per-frame failures: counted, not all logged
  LogLimit map_failures_;
};

}  // namespace

std::unique_ptr<CpuFrameReader> CpuFrameReader::Create(std::string owner) {
  return std::make_unique<StagingFrameReader>(std::move(owner));
}

}  // namespace vn::encode
