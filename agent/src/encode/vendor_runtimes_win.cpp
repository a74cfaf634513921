#include "encode/vendor_runtimes.h"

namespace vn::encode {

const char* nvenc_runtime_name() { return "nvEncodeAPI64.dll"; }
const char* cuda_driver_name() { return nullptr; }  // NVENC runs on the Direct3D 11 device
const char* amf_runtime_name() { return "amfrt64.dll"; }

}  // namespace vn::encode
