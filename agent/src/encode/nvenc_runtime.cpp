/*
 * Loads the NVIDIA driver's encoder library, looks up NvEncodeAPICreateInstance and lets it fill
 * the caller's function list; unload() closes the library again. It also turns NVENC status values
 * into names for log lines.
 */
#include "encode/nvenc_runtime.h"

#include <spdlog/spdlog.h>

#include <string>

#include "core/base/shared_library.h"
#include "encode/vendor_runtimes.h"

namespace vn::encode {
namespace {

using CreateInstance = NVENCSTATUS(NVENCAPI*)(NV_ENCODE_API_FUNCTION_LIST*);

class DriverNvencRuntime final : public NvencRuntime {
 public:
  // Every failure after the library opens closes it again, so a false return leaves nothing
  // loaded.
  bool load(NV_ENCODE_API_FUNCTION_LIST& functions) override {
    std::string reason;
    if (!library_.open(nvenc_runtime_name(), &reason)) {
      spdlog::error("NVENC runtime {} not found (no NVIDIA driver?): {}", nvenc_runtime_name(), reason);
      return false;
    }
    const auto create = library_.function<CreateInstance>("NvEncodeAPICreateInstance");
    if (create == nullptr) {
      spdlog::error("NvEncodeAPICreateInstance not found in DLL");
      library_.close();
      return false;
    }
    // The entry point fills the function pointers of a list whose version the caller has already
    // set.
    const NVENCSTATUS status = create(&functions);
    if (status != NV_ENC_SUCCESS) {
      spdlog::error("NvEncodeAPICreateInstance failed: {} ({})", static_cast<int>(status), nvenc_status_name(status));
      library_.close();
      return false;
    }
    return true;
  }

  void unload() override { library_.close(); }

 private:
  SharedLibrary library_;
};

}  // namespace

std::unique_ptr<NvencRuntime> NvencRuntime::Create() { return std::make_unique<DriverNvencRuntime>(); }

// Maps the integer value to a fixed name. Values not listed, including the gaps in the numbering,
// return NV_ENC_ERR_UNKNOWN.
const char* nvenc_status_name(NVENCSTATUS status) {
  switch (static_cast<int>(status)) {
    case 0: return "NV_ENC_SUCCESS";
    case 1: return "NV_ENC_ERR_NO_ENCODE_DEVICE";
    case 2: return "NV_ENC_ERR_UNSUPPORTED_DEVICE";
    case 3: return "NV_ENC_ERR_INVALID_ENCODERDEVICE";
    case 4: return "NV_ENC_ERR_INVALID_DEVICE";
    case 6: return "NV_ENC_ERR_INVALID_PTR";
    case 7: return "NV_ENC_ERR_INVALID_EVENT";
    case 8: return "NV_ENC_ERR_INVALID_PARAM";
    case 9: return "NV_ENC_ERR_INVALID_CALL";
    case 10: return "NV_ENC_ERR_OUT_OF_MEMORY";
    case 11: return "NV_ENC_ERR_ENCODER_NOT_INITIALIZED";
    case 12: return "NV_ENC_ERR_UNSUPPORTED_PARAM";
    case 15: return "NV_ENC_ERR_INVALID_VERSION";
    case 20: return "NV_ENC_ERR_GENERIC";
    default: return "NV_ENC_ERR_UNKNOWN";
  }
}

}  // namespace vn::encode
