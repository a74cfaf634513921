#include "encode/vendor_runtimes.h"

namespace vn::encode {

const char* nvenc_runtime_name() { return "libnvidia-encode.so.1"; }
const char* cuda_driver_name() { return "libcuda.so.1"; }
const char* amf_runtime_name() { return "libamfrt64.so.1"; }

}  // namespace vn::encode
