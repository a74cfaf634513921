#pragma once

#include <ffnvcodec/nvEncodeAPI.h>

#include <cstdint>
#include <optional>
#include <string>

#include "encode/encoder_types.h"

// What the NVENC encoder asks of the driver, as plain functions over the API's
// structures so that both platforms share them: the codec, the preset and
// tuning choice, the rate control and the initialise parameters.
namespace vn::encode {

// The configuration in force, defaults applied.
struct NvencSettings {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;               // 60 when the configuration says 0
  uint32_t bitrate_bps = 0;       // 8 Mbit/s when the configuration says 0
  uint32_t peak_bitrate_bps = 0;  // 1.5 x bitrate when the configuration says 0
  bool hevc = false;              // codec "hevc" or "h265"; anything else is H.264
  std::string codec;              // as configured, for log lines

  static NvencSettings from(const EncoderConfig& config);
  const GUID& codec_guid() const;
  const char* codec_name() const { return hevc ? "HEVC" : "H264"; }
};

// The preset the encoder prefers: the fastest one, P1.
const GUID& nvenc_preferred_preset();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string guid_text(const GUID& guid);
bool same_guid(const GUID& a, const GUID& b);

struct NvencPresetChoice {
  GUID preset{};
  NV_ENC_TUNING_INFO tuning = NV_ENC_TUNING_INFO_UNDEFINED;
  // False when the configuration came from the legacy, tuning-unaware call:
  // the initialise parameters then name no tuning.
  bool tuning_aware = true;
  NV_ENC_PRESET_CONFIG preset_config{};
};

// Asks the driver for `settings`' codec presets and picks the first that it
// configures: the preferred preset first when listed (the only candidate when
// the list is empty), each with ultra-low-latency tuning, then low-latency
// tuning, then the legacy call. Every refusal is logged; nothing accepted is
// an error and an empty result.
std::optional<NvencPresetChoice> select_nvenc_preset(const NV_ENCODE_API_FUNCTION_LIST& api, void* encoder,
                                                     const NvencSettings& settings);

// Turns the chosen preset's configuration into the session's: constant
// bitrate at the average and peak rates, a VBV buffer and initial delay of two
// frames' bits, a GOP and IDR period of five seconds, no B-pictures, and the
// codec's flags (see the definition).
void apply_nvenc_settings(NV_ENC_CONFIG& config, const NvencSettings& settings);

// A new average bitrate for a running encoder: the peak only ever rises (to
// `bitrate_bps` when above it, `peak_bitrate_bps` is updated), the VBV size and
// initial delay become two frames' bits (at least 1).
void apply_nvenc_bitrate(NV_ENC_CONFIG& config, uint32_t bitrate_bps, uint32_t fps, uint32_t& peak_bitrate_bps);

// The initialise parameters for `settings` and `choice`, with `config` (which
// must outlive them) as the encoder configuration: synchronous, picture types
// decided by the encoder, ARGB input.
NV_ENC_INITIALIZE_PARAMS nvenc_initialize_params(const NvencSettings& settings, const NvencPresetChoice& choice,
                                                 NV_ENC_CONFIG* config);

}  // namespace vn::encode
