/*
 * Turns an EncoderConfig into NvencSettings with defaults, picks a preset the driver accepts, and
 * fills the encoder configuration and initialisation parameters for low-latency CBR. The encoder
 * calls select_nvenc_preset() on the open session, then apply_nvenc_settings() on the chosen
 * preset's configuration, then nvenc_initialize_params() pointing at that configuration. Later it
 * calls apply_nvenc_bitrate() to change the rate. Rate-control buffers hold two frames of bits,
 * and IDR pictures come every five seconds' worth of frames.
 */
#include "encode/nvenc_settings.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "encode/nvenc_runtime.h"

namespace vn::encode {
namespace {

constexpr uint32_t kNvencDefaultFps = 60;
constexpr uint32_t kNvencDefaultBitrate = 8000000;
constexpr uint32_t kGopSeconds = 5;

// Two frames' worth of bits at `bitrate_bps`, at least 1.
uint32_t two_frames_of_bits(uint32_t bitrate_bps, uint32_t fps) {
  // The product is computed in 64 bits so it cannot wrap: 8,000,000 bps at 60 fps gives
  // 2*8,000,000/60 = 266,666 bits. Both callers pass a non-zero fps.
  const uint64_t bits = uint64_t{2} * bitrate_bps / fps;
  return static_cast<uint32_t>(std::clamp<uint64_t>(bits, 1, UINT32_MAX));
}

}  // namespace

// A zero fps or bitrate falls back to 60 or 8,000,000. A zero peak becomes 1.5 times the bitrate,
// capped at the 32-bit range, so 8,000,000 gives 12,000,000. Only the codec strings "hevc" and
// "h265" select HEVC; any other string encodes H.264, and the string itself is kept as given.
NvencSettings NvencSettings::from(const EncoderConfig& config) {
  NvencSettings settings;
  settings.width = config.width;
  settings.height = config.height;
  settings.fps = config.fps != 0 ? config.fps : kNvencDefaultFps;
  settings.bitrate_bps = config.bitrate_bps != 0 ? config.bitrate_bps : kNvencDefaultBitrate;
  settings.peak_bitrate_bps = config.max_bitrate_bps != 0
                                  ? config.max_bitrate_bps
                                  : static_cast<uint32_t>(std::min<uint64_t>(uint64_t{settings.bitrate_bps} * 3 / 2,
                                                                             UINT32_MAX));
  settings.hevc = config.codec == "hevc" || config.codec == "h265";
  settings.codec = config.codec;
  return settings;
}

const GUID& NvencSettings::codec_guid() const { return hevc ? NV_ENC_CODEC_HEVC_GUID : NV_ENC_CODEC_H264_GUID; }

// select_nvenc_preset() tries this preset first, and uses it alone when the driver lists none.
const GUID& nvenc_preferred_preset() { return NV_ENC_PRESET_P1_GUID; }

// Writes the GUID as upper-case hex groups inside braces, for log lines.
std::string guid_text(const GUID& g) {
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                     static_cast<uint32_t>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                     g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// Compares the whole structure byte by byte.
bool same_guid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Asks the driver for the codec's presets. A failed count or listing is logged and treated as
// none, and an empty list falls back to the preferred preset alone; a listed preferred preset is
// swapped to the front. Each preset is tried with ultra-low-latency tuning and then low-latency
// through the tuning-aware call, then through the legacy call. The first success returns, with
// tuning_aware recording which path was taken; if nothing is accepted, the result is nullopt.
std::optional<NvencPresetChoice> select_nvenc_preset(const NV_ENCODE_API_FUNCTION_LIST& api, void* encoder,
                                                     const NvencSettings& settings) {
  const GUID& codec = settings.codec_guid();
  std::vector<GUID> candidates;
  uint32_t count = 0;
  NVENCSTATUS status = api.nvEncGetEncodePresetCount(encoder, codec, &count);
  if (status != NV_ENC_SUCCESS) {
    spdlog::error("nvEncGetEncodePresetCount failed: {} ({})", static_cast<int>(status), nvenc_status_name(status));
    count = 0;
  }
  if (count > 0) {
    candidates.resize(count);
    uint32_t listed = 0;
    status = api.nvEncGetEncodePresetGUIDs(encoder, codec, candidates.data(), count, &listed);
    if (status != NV_ENC_SUCCESS) {
      spdlog::error("nvEncGetEncodePresetGUIDs failed: {} ({})", static_cast<int>(status), nvenc_status_name(status));
      listed = 0;
    }
    // listed may be smaller than count, so the vector is cut to the entries the driver actually
    // filled.
    candidates.resize(std::min(listed, count));
  }
  if (candidates.empty()) {
    spdlog::warn("NVENC reported zero presets for codec {}", settings.codec_name());
    candidates.push_back(nvenc_preferred_preset());
  } else {
    const auto preferred = std::find_if(candidates.begin(), candidates.end(),
                                        [](const GUID& g) { return same_guid(g, nvenc_preferred_preset()); });
    if (preferred != candidates.end()) std::iter_swap(candidates.begin(), preferred);
  }

  // One choice is reused for every attempt. preset_config is reset and given its versions before
  // each query, so a failed attempt leaves no partial data behind.
  auto choice = std::make_optional<NvencPresetChoice>();
  for (const GUID& preset : candidates) {
    choice->preset = preset;
    for (NV_ENC_TUNING_INFO tuning : {NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY, NV_ENC_TUNING_INFO_LOW_LATENCY}) {
      choice->preset_config = NV_ENC_PRESET_CONFIG{};
      choice->preset_config.version = NV_ENC_PRESET_CONFIG_VER;
      choice->preset_config.presetCfg.version = NV_ENC_CONFIG_VER;
      status = api.nvEncGetEncodePresetConfigEx(encoder, codec, preset, tuning, &choice->preset_config);
      if (status == NV_ENC_SUCCESS) {
        choice->tuning = tuning;
        choice->tuning_aware = true;
        spdlog::info("Using NVENC preset {} with tuning {}", guid_text(preset), static_cast<int>(tuning));
        return choice;
      }
      spdlog::warn("nvEncGetEncodePresetConfigEx failed for preset {} tuning {}: {} ({})", guid_text(preset),
                   static_cast<int>(tuning), static_cast<int>(status), nvenc_status_name(status));
    }
    choice->preset_config = NV_ENC_PRESET_CONFIG{};
    choice->preset_config.version = NV_ENC_PRESET_CONFIG_VER;
    choice->preset_config.presetCfg.version = NV_ENC_CONFIG_VER;
    status = api.nvEncGetEncodePresetConfig(encoder, codec, preset, &choice->preset_config);
    if (status == NV_ENC_SUCCESS) {
      // The legacy call takes no tuning; tuning_aware false makes nvenc_initialize_params() send
      // UNDEFINED tuning.
      choice->tuning = NV_ENC_TUNING_INFO_LOW_LATENCY;
      choice->tuning_aware = false;
      spdlog::info("Falling back to legacy nvEncGetEncodePresetConfig with preset {}", guid_text(preset));
      return choice;
    }
    spdlog::warn("nvEncGetEncodePresetConfig fallback failed for preset {}: {} ({})", guid_text(preset),
                 static_cast<int>(status), nvenc_status_name(status));
  }
  spdlog::error("No supported NVENC preset configuration was accepted by the driver for codec {}",
                settings.codec_name());
  return std::nullopt;
}

// Overrides the preset's rate control with CBR: the average bitrate, the peak as maxBitRate, and a
// two-frame buffer whose initial delay is the full buffer. At 60 fps, gopLength and idrPeriod are
// 5*60 = 300, so an IDR comes every 300 pictures.
void apply_nvenc_settings(NV_ENC_CONFIG& config, const NvencSettings& settings) {
  config.version = NV_ENC_CONFIG_VER;
  NV_ENC_RC_PARAMS& rc = config.rcParams;
  rc.rateControlMode = NV_ENC_PARAMS_RC_CBR;
  rc.averageBitRate = settings.bitrate_bps;
  rc.maxBitRate = settings.peak_bitrate_bps;
  rc.vbvBufferSize = two_frames_of_bits(settings.bitrate_bps, settings.fps);
  rc.vbvInitialDelay = rc.vbvBufferSize;
  const uint32_t gop = kGopSeconds * settings.fps;
  config.gopLength = gop;
  config.frameIntervalP = 1;  // P-pictures only: no B-picture reordering delay
  if (settings.hevc) {
    NV_ENC_CONFIG_HEVC& hevc = config.encodeCodecConfig.hevcConfig;
    hevc.idrPeriod = gop;
    // Intra blocks predicted from intra neighbours only, so that a damaged
    // reference does not bleed into refreshed areas.
    hevc.useConstrainedIntraPred = 1;
    // Parameter sets with every IDR, so that a decoder can start at any key frame.
    hevc.repeatSPSPPS = 1;
  } else {
    NV_ENC_CONFIG_H264& h264 = config.encodeCodecConfig.h264Config;
    h264.idrPeriod = gop;
    h264.hierarchicalBFrames = 1;       // inert without B-pictures
    h264.outputBufferingPeriodSEI = 0;  // no HRD buffering messages in a live stream
    h264.level = NV_ENC_LEVEL_AUTOSELECT;
    h264.repeatSPSPPS = 1;
  }
}

// Changes only the rate fields. The peak is raised to at least the new bitrate and written back
// through peak_bitrate_bps, and a zero fps counts as 60 when sizing the buffer.
void apply_nvenc_bitrate(NV_ENC_CONFIG& config, uint32_t bitrate_bps, uint32_t fps, uint32_t& peak_bitrate_bps) {
  NV_ENC_RC_PARAMS& rc = config.rcParams;
  rc.averageBitRate = bitrate_bps;
  peak_bitrate_bps = std::max(peak_bitrate_bps, bitrate_bps);
  rc.maxBitRate = peak_bitrate_bps;
  rc.vbvBufferSize = two_frames_of_bits(bitrate_bps, fps != 0 ? fps : kNvencDefaultFps);
  rc.vbvInitialDelay = rc.vbvBufferSize;
}

// Builds synchronous parameters with picture-type decision left to the driver, a maximum size
// equal to the encode size and ARGB input. The result points at config, so config must outlive it.
NV_ENC_INITIALIZE_PARAMS nvenc_initialize_params(const NvencSettings& settings, const NvencPresetChoice& choice,
                                                 NV_ENC_CONFIG* config) {
  NV_ENC_INITIALIZE_PARAMS params{};
  params.version = NV_ENC_INITIALIZE_PARAMS_VER;
  params.encodeGUID = settings.codec_guid();
  params.presetGUID = choice.preset;
  params.encodeWidth = settings.width;
  params.encodeHeight = settings.height;
  params.darWidth = settings.width;
  params.darHeight = settings.height;
  params.frameRateNum = settings.fps;
  params.frameRateDen = 1;
  params.enableEncodeAsync = 0;
  params.enablePTD = 1;
  params.maxEncodeWidth = settings.width;
  params.maxEncodeHeight = settings.height;
  params.tuningInfo = choice.tuning_aware ? choice.tuning : NV_ENC_TUNING_INFO_UNDEFINED;
  params.bufferFormat = NV_ENC_BUFFER_FORMAT_ARGB;
  params.encodeConfig = config;
  return params;
}

}  // namespace vn::encode
