/*
 * Gives the Windows fake a real Direct3D 11 device and reads back the texture the encoder
 * registered.
 */
#include <d3d11.h>

#include <cstring>

#include "support/fake_nvenc.h"

namespace vn::test {

// The real Direct3D 11 device: the fake driver sees the texture it registers.
std::unique_ptr<encode::NvencDevice> FakeNvenc::device() { return encode::NvencDevice::Create(); }

// Copies the texture into a CPU-readable staging texture of the same description, maps it, and
// keeps RowPitch times Height bytes.
void FakeNvenc::read_registered_texture() {
  auto* texture = static_cast<ID3D11Texture2D*>(registered_texture);
  if (texture == nullptr) return;
  ID3D11Device* device = nullptr;
  texture->GetDevice(&device);
  ID3D11DeviceContext* context = nullptr;
  device->GetImmediateContext(&context);
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* staging = nullptr;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &staging))) {
    context->CopyResource(staging, texture);
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      input_pitch = mapped.RowPitch;
      const auto* bytes = static_cast<const uint8_t*>(mapped.pData);
      input_pixels.assign(bytes, bytes + size_t{mapped.RowPitch} * desc.Height);
      context->Unmap(staging, 0);
    }
    staging->Release();
  }
  // GetDevice and GetImmediateContext each added a reference, so both are released here.
  context->Release();
  device->Release();
}

}  // namespace vn::test
