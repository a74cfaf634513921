#pragma once

#include <ffnvcodec/dynlink_cuda.h>

#include <memory>

#include "encode/nvenc_device.h"

// Linux: NVENC's encode session runs on a CUDA context, made through the CUDA
// driver API, which is loaded at run time like the encoder's own runtime.
namespace vn::encode {

// The CUDA driver calls the device makes.
struct CudaFunctions {
  tcuInit* init = nullptr;
  tcuDeviceGet* device_get = nullptr;
  tcuDeviceGetName* device_get_name = nullptr;
  tcuCtxCreate_v2* context_create = nullptr;
  tcuCtxPopCurrent_v2* context_pop_current = nullptr;
  tcuCtxDestroy_v2* context_destroy = nullptr;
};

class CudaDriver {
 public:
  // The driver's library (cuda_driver_name()).
  static std::unique_ptr<CudaDriver> Create();
  virtual ~CudaDriver() = default;

  // Loads the library and fills `functions`. False, logged, when the library
  // or one of the calls is missing; nothing stays loaded then.
  virtual bool load(CudaFunctions& functions) = 0;
  // Unloads the library. Harmless twice.
  virtual void unload() = 0;
};

// The Linux device over `driver` (a test seam; NvencDevice::Create() uses the
// system's CUDA driver).
std::unique_ptr<NvencDevice> make_cuda_nvenc_device(std::unique_ptr<CudaDriver> driver);

}  // namespace vn::encode
