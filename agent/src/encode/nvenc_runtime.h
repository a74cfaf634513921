#pragma once

#include <ffnvcodec/nvEncodeAPI.h>

#include <memory>

// The NVENC runtime: the NVIDIA driver's encoder library, loaded at run time
// and entered through NvEncodeAPICreateInstance, which fills the API's
// function list. Declarations and structure versions are those of the
// packaged API header (NVENCAPI_VERSION); the driver accepts any older client
// version, so one header serves every driver since its release.
namespace vn::encode {

class NvencRuntime {
 public:
  // The driver's library (nvenc_runtime_name()).
  static std::unique_ptr<NvencRuntime> Create();
  virtual ~NvencRuntime() = default;

  // Loads the library and fills `functions`, whose version the caller has
  // set. False, logged, when the library, its entry point or the call fails;
  // nothing stays loaded then.
  virtual bool load(NV_ENCODE_API_FUNCTION_LIST& functions) = 0;

  // Unloads the library; the function list must not be used afterwards.
  // Harmless twice.
  virtual void unload() = 0;
};

// The status's name for log lines ("NV_ENC_ERR_UNKNOWN" for values without one).
const char* nvenc_status_name(NVENCSTATUS status);

}  // namespace vn::encode
