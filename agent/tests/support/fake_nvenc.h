#pragma once

#include <ffnvcodec/nvEncodeAPI.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "encode/nvenc_device.h"
#include "encode/nvenc_runtime.h"

namespace vn::test {

// A scripted NVENC driver. Its runtime() fills the function list with entries
// that act on the one live FakeNvenc (the API is a table of plain functions),
// so one fake exists at a time. Every status can be scripted; every call's
// parameters are recorded; counts of what was created and released show leaks
// and double releases. On Linux its device() is the real CUDA device over a
// fake CUDA driver; on Windows it is the real Direct3D 11 device.
class FakeNvenc {
 public:
  FakeNvenc();
  ~FakeNvenc();
  FakeNvenc(const FakeNvenc&) = delete;
  FakeNvenc& operator=(const FakeNvenc&) = delete;

  std::unique_ptr<encode::NvencRuntime> runtime();
  std::unique_ptr<encode::NvencDevice> device();

  // --- script
  bool runtime_missing = false;
  bool cuda_missing = false;  // Linux: the CUDA driver library cannot be loaded
  NVENCSTATUS open_status = NV_ENC_SUCCESS;
  NVENCSTATUS preset_count_status = NV_ENC_SUCCESS;
  NVENCSTATUS preset_guids_status = NV_ENC_SUCCESS;
  std::vector<GUID> presets;  // what the driver lists; P1 to P7 unless changed
  // Result of a preset configuration request; `tuning` 0 is the legacy call.
  std::function<NVENCSTATUS(const GUID& preset, int tuning)> preset_config_status;
  NVENCSTATUS initialize_status = NV_ENC_SUCCESS;
  NVENCSTATUS register_status = NV_ENC_SUCCESS;
  NVENCSTATUS input_buffer_status = NV_ENC_SUCCESS;
  NVENCSTATUS bitstream_status = NV_ENC_SUCCESS;
  NVENCSTATUS map_status = NV_ENC_SUCCESS;
  NVENCSTATUS encode_status = NV_ENC_SUCCESS;
  NVENCSTATUS lock_status = NV_ENC_SUCCESS;
  NVENCSTATUS reconfigure_status = NV_ENC_SUCCESS;
  size_t payload_bytes = 0;  // filler after each access unit's header, to size the output

  // --- record
  struct PresetRequest {
    GUID preset;
    int tuning;  // 0: the legacy call
  };
  std::vector<PresetRequest> preset_requests;
  NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS open_params{};
  NV_ENC_INITIALIZE_PARAMS initialize_params{};
  NV_ENC_CONFIG initialize_config{};  // what initialize_params.encodeConfig pointed at
  std::vector<NV_ENC_PIC_PARAMS> pictures;
  std::vector<NV_ENC_RECONFIGURE_PARAMS> reconfigures;
  std::vector<NV_ENC_CONFIG> reconfigure_configs;
  // The input picture at the last encode: the input buffer (Linux) or the
  // registered texture read back (Windows).
  std::vector<uint8_t> input_pixels;
  uint32_t input_pitch = 0;
  NV_ENC_BUFFER_FORMAT input_format = NV_ENC_BUFFER_FORMAT_UNDEFINED;
  void* registered_texture = nullptr;  // Windows: what was registered

  // Created minus released, per kind; all zero after a clean shutdown.
  struct Live {
    int libraries = 0;
    int cuda_libraries = 0;
    int cuda_contexts = 0;
    int sessions = 0;
    int bitstreams = 0;
    int input_buffers = 0;
    int registrations = 0;
    int mappings = 0;
    int bitstream_locks = 0;
    bool operator==(const Live&) const = default;
  };
  Live live;
  int loads = 0;  // runtime loads attempted

  static FakeNvenc& current();

  // Reads the registered texture into input_pixels (Windows; nothing elsewhere).
  void read_registered_texture();
};

}  // namespace vn::test
