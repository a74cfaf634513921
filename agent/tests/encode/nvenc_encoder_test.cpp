/*
 * Exercises NvencEncoder against the FakeNvenc runtime held by the fixture, which records every
 * request the encoder makes (preset queries, open and initialise parameters, pictures,
 * reconfigures) and counts the resources still live. Each test builds an encoder through
 * make_encoder, drives initialize, encode, request_idr, reconfigure and shutdown, then checks the
 * recorded parameters and the captured log lines. Failure paths are set up by writing a status
 * field on fake_ before the call, and every test that opens a session ends by checking that
 * fake_.live is back to empty. The last test uses the default constructor and needs no NVIDIA
 * driver on the host.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encode/nvenc_encoder.h"
#include "support/fake_nvenc.h"
#include "support/log_capture.h"
#include "support/test_frames.h"

namespace vn::encode {
namespace {

using test::FakeNvenc;

// Builds the 10 Mbps configuration most tests share, leaving fps and the peak at zero so the
// encoder's own defaults are what the recorded parameters show.
EncoderConfig nvenc_config(uint32_t width, uint32_t height, std::string codec = "h264") {
  EncoderConfig config;
  config.width = width;
  config.height = height;
  config.fps = 0;                // the encoder's default, 60
  config.bitrate_bps = 10000000;
  config.max_bitrate_bps = 0;    // 1.5 x bitrate
  config.codec = std::move(codec);
  return config;
}

// Reads the first four bytes at the given address as one word, so tests can check bitfield flags
// without naming them; memcpy avoids an unaligned or type-punned load.
uint32_t flag_word(const void* codec_config) {
  uint32_t word = 0;
  std::memcpy(&word, codec_config, sizeof(word));
  return word;
}

class NvencEncoderTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends the test before any encoder is made, so no test runs without a
  // usable capture device.
  void SetUp() override {
    source_ = test::TestFrameSource::Create();
    ASSERT_TRUE(source_->device().valid());
  }

  // Every fixture encoder is bound to the fake runtime and device; only the host test at the end
  // uses the default constructor.
  std::unique_ptr<NvencEncoder> make_encoder() { return std::make_unique<NvencEncoder>(fake_.runtime(), fake_.device()); }

  // Renders test pattern n at the fixture's current size into a captured frame (RGBA order when
  // asked) and encodes it; a false result may come from either step.
  bool encode_pattern(NvencEncoder& encoder, uint32_t n, EncodedFrame& out, bool rgba = false) {
    capture::CapturedFrame frame;
    if (!source_->make_frame(test::test_pattern(width_, height_, n), n, frame, rgba)) return false;
    return encoder.encode(frame, out);
  }

  // 64x48 is the default picture size; the resolution test changes these fields so later patterns
  // match the new size.
  uint32_t width_ = 64;
  uint32_t height_ = 48;
  FakeNvenc fake_;
  std::unique_ptr<test::TestFrameSource> source_;
};

TEST_F(NvencEncoderTest, InfoAndEncodeBeforeInitialize) {
  auto encoder = make_encoder();
  const EncoderInfo info = encoder->info();
  EXPECT_EQ(info.name, "NVENC");
  // Comparing the four flags as one vector shows every mismatch in a single failure message.
  EXPECT_EQ((std::vector<int>{info.h264, info.hevc, info.av1, info.reports_encode_time}), (std::vector<int>{1, 1, 0, 1}));
  EXPECT_EQ(info.max_width, 4096u);
  EXPECT_EQ(info.max_height, 4096u);

  EncodedFrame out;
  out.data = {9, 9};
  out.frame_number = 77;
  // An encode before initialize fails and must leave the output frame exactly as it was, data and
  // frame number alike.
  EXPECT_FALSE(encode_pattern(*encoder, 1, out));
  EXPECT_EQ(out.data, (std::vector<uint8_t>{9, 9}));
  EXPECT_EQ(out.frame_number, 77u);
  // An empty DeviceHandle is refused before the runtime is loaded, which the zero load count
  // confirms; the two shutdowns then show shutdown is harmless on an encoder that never opened.
  EXPECT_FALSE(encoder->initialize(capture::DeviceHandle{}, nvenc_config(64, 48)));
  EXPECT_EQ(fake_.loads, 0);
  encoder->shutdown();
  encoder->shutdown();
}

// One preset-selection scenario: the presets the driver lists, which requests it accepts, the
// exact request sequence expected, and what the session should be opened with.
struct PresetCase {
  const char* name;
  std::vector<GUID> listed;
  // Which (preset, tuning) requests the driver accepts; tuning 0 is the legacy call.
  std::function<NVENCSTATUS(const GUID&, int)> accepts;
  // Pairs of (preset, tuning) in the order the encoder must ask for them.
  std::vector<std::pair<GUID, int>> expected_requests;
  bool opens;
  GUID chosen;
  NV_ENC_TUNING_INFO tuning_info;  // in the initialise parameters
  // A substring that must appear somewhere in the captured log.
  const char* line;
};

// Accepts exactly one preset and tuning pair and refuses everything else with
// NV_ENC_ERR_UNSUPPORTED_PARAM.
NVENCSTATUS only(const GUID& want_preset, int want_tuning, const GUID& preset, int tuning) {
  return same_guid(preset, want_preset) && tuning == want_tuning ? NV_ENC_SUCCESS : NV_ENC_ERR_UNSUPPORTED_PARAM;
}

// The cases show the search order: P1 is tried first when listed or when the list is empty,
// otherwise the driver's order is kept; for each preset tuning 3 is asked for, then 2, then 0
// through the legacy call, before the next preset is tried. When nothing is accepted all six
// requests are made and initialize fails.
TEST_F(NvencEncoderTest, PresetSelection) {
  const GUID p1 = NV_ENC_PRESET_P1_GUID, p2 = NV_ENC_PRESET_P2_GUID, p4 = NV_ENC_PRESET_P4_GUID;
  const auto all = [](const GUID&, int) { return NV_ENC_SUCCESS; };
  const std::vector<PresetCase> cases = {
      {"preferred listed later goes first", {p4, p2, p1}, all, {{p1, 3}}, true, p1,
       NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY, "Using NVENC preset {FC0A8D3E-45F8-4CF8-80C7-298871590EBF} with tuning 3"},
      {"preferred not listed: the driver's order", {p4, p2}, all, {{p4, 3}}, true, p4,
       NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY, "with tuning 3"},
      {"empty list: the preferred preset alone", {}, all, {{p1, 3}}, true, p1, NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY,
       "NVENC reported zero presets for codec H264"},
      {"tuning 3 refused, 2 taken", {p1}, [&](const GUID& g, int t) { return only(p1, 2, g, t); }, {{p1, 3}, {p1, 2}},
       true, p1, NV_ENC_TUNING_INFO_LOW_LATENCY,
       "nvEncGetEncodePresetConfigEx failed for preset {FC0A8D3E-45F8-4CF8-80C7-298871590EBF} tuning 3: 12 "
       "(NV_ENC_ERR_UNSUPPORTED_PARAM)"},
      {"both tunings refused: legacy, no tuning", {p1, p2}, [&](const GUID& g, int t) { return only(p1, 0, g, t); },
       {{p1, 3}, {p1, 2}, {p1, 0}}, true, p1, NV_ENC_TUNING_INFO_UNDEFINED,
       "Falling back to legacy nvEncGetEncodePresetConfig with preset {FC0A8D3E-45F8-4CF8-80C7-298871590EBF}"},
      {"first preset refused entirely: the next", {p1, p2}, [&](const GUID& g, int t) { return only(p2, 3, g, t); },
       {{p1, 3}, {p1, 2}, {p1, 0}, {p2, 3}}, true, p2, NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY,
       "nvEncGetEncodePresetConfig fallback failed for preset {FC0A8D3E-45F8-4CF8-80C7-298871590EBF}"},
      {"nothing accepted", {p1, p2}, [](const GUID&, int) { return NV_ENC_ERR_UNSUPPORTED_PARAM; },
       {{p1, 3}, {p1, 2}, {p1, 0}, {p2, 3}, {p2, 2}, {p2, 0}}, false, {}, NV_ENC_TUNING_INFO_UNDEFINED,
       "No supported NVENC preset configuration was accepted by the driver for codec H264"},
  };
  // The fake is reconfigured for each case and its request log cleared, so each case sees only its
  // own requests.
  for (const PresetCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.presets = c.listed;
    fake_.preset_config_status = c.accepts;
    fake_.preset_requests.clear();
    test::LogCapture log;
    auto encoder = make_encoder();
    EXPECT_EQ(encoder->initialize(source_->device(), nvenc_config(64, 48)), c.opens);
    // ASSERT rather than EXPECT, since the indexed loop below would read past the recorded
    // requests if the counts differ.
    ASSERT_EQ(fake_.preset_requests.size(), c.expected_requests.size());
    for (size_t i = 0; i < c.expected_requests.size(); ++i) {
      EXPECT_TRUE(same_guid(fake_.preset_requests[i].preset, c.expected_requests[i].first)) << i;
      EXPECT_EQ(fake_.preset_requests[i].tuning, c.expected_requests[i].second) << i;
    }
    if (c.opens) {
      EXPECT_TRUE(same_guid(fake_.initialize_params.presetGUID, c.chosen));
      EXPECT_EQ(fake_.initialize_params.tuningInfo, c.tuning_info);
    } else {
      // A refused preset search must leave no session, buffer or registration behind.
      EXPECT_EQ(fake_.live, FakeNvenc::Live{});
    }
    EXPECT_TRUE(log.contains(c.line)) << log.dump();
  }
}

// Whether the count query or the GUID list query fails, initialize still succeeds and P1 is the
// first preset requested, with the failure logged.
TEST_F(NvencEncoderTest, PresetListFailuresLeaveThePreferredPreset) {
  for (bool count_fails : {true, false}) {
    SCOPED_TRACE(count_fails ? "count fails" : "list fails");
    fake_.preset_count_status = count_fails ? NV_ENC_ERR_INVALID_CALL : NV_ENC_SUCCESS;
    fake_.preset_guids_status = count_fails ? NV_ENC_SUCCESS : NV_ENC_ERR_INVALID_CALL;
    fake_.preset_requests.clear();
    test::LogCapture log;
    auto encoder = make_encoder();
    EXPECT_TRUE(encoder->initialize(source_->device(), nvenc_config(64, 48)));
    ASSERT_FALSE(fake_.preset_requests.empty());
    EXPECT_TRUE(same_guid(fake_.preset_requests[0].preset, NV_ENC_PRESET_P1_GUID));
    EXPECT_TRUE(log.contains(count_fails ? "nvEncGetEncodePresetCount failed: 9 (NV_ENC_ERR_INVALID_CALL)"
                                         : "nvEncGetEncodePresetGUIDs failed: 9 (NV_ENC_ERR_INVALID_CALL)"))
        << log.dump();
  }
}

// Runs once per codec string; an empty string and "h264" both select H264, while "hevc" and "h265"
// both select HEVC.
TEST_F(NvencEncoderTest, ConfigurationHandedToTheDriver) {
  struct CodecCase {
    std::string codec;
    GUID guid;
  };
  for (const CodecCase& c : {CodecCase{"h264", NV_ENC_CODEC_H264_GUID}, CodecCase{"", NV_ENC_CODEC_H264_GUID},
                             CodecCase{"hevc", NV_ENC_CODEC_HEVC_GUID}, CodecCase{"h265", NV_ENC_CODEC_HEVC_GUID}}) {
    SCOPED_TRACE("codec '" + c.codec + "'");
    test::LogCapture log;
    auto encoder = make_encoder();
    ASSERT_TRUE(encoder->initialize(source_->device(), nvenc_config(1280, 720, c.codec)));
    const NV_ENC_INITIALIZE_PARAMS& init = fake_.initialize_params;
    EXPECT_TRUE(same_guid(init.encodeGUID, c.guid));
    EXPECT_EQ(init.version, static_cast<uint32_t>(NV_ENC_INITIALIZE_PARAMS_VER));
    EXPECT_EQ(init.encodeWidth, 1280u);
    EXPECT_EQ(init.encodeHeight, 720u);
    EXPECT_EQ(init.darWidth, 1280u);
    EXPECT_EQ(init.maxEncodeWidth, 1280u);
    EXPECT_EQ(init.maxEncodeHeight, 720u);
    // fps 0 in the configuration comes out as 60/1 here.
    EXPECT_EQ(init.frameRateNum, 60u);
    EXPECT_EQ(init.frameRateDen, 1u);
    EXPECT_EQ(init.enableEncodeAsync, 0u);
    EXPECT_EQ(init.enablePTD, 1u);
    EXPECT_EQ(init.bufferFormat, NV_ENC_BUFFER_FORMAT_ARGB);
    EXPECT_EQ(fake_.open_params.apiVersion, static_cast<uint32_t>(NVENCAPI_VERSION));

    const NV_ENC_CONFIG& config = fake_.initialize_config;
    EXPECT_EQ(config.rcParams.rateControlMode, NV_ENC_PARAMS_RC_CBR);
    EXPECT_EQ(config.rcParams.averageBitRate, 10000000u);
    // The zero peak in the configuration becomes 1.5 x 10,000,000 = 15,000,000.
    EXPECT_EQ(config.rcParams.maxBitRate, 15000000u);
    // The VBV size is two frames of the average rate: 10,000,000 x 2 / 60 = 333,333.33, truncated
    // to 333333.
    EXPECT_EQ(config.rcParams.vbvBufferSize, 333333u);  // two frames at 60 fps
    EXPECT_EQ(config.rcParams.vbvInitialDelay, 333333u);
    // The GOP is 300 frames, five seconds at 60 fps, and the codec's IDR period matches it.
    EXPECT_EQ(config.gopLength, 300u);
    EXPECT_EQ(config.frameIntervalP, 1);
    // Comparing Data1 alone is enough to tell the two codec GUIDs used here apart.
    if (c.guid.Data1 == NV_ENC_CODEC_HEVC_GUID.Data1) {
      EXPECT_EQ(config.encodeCodecConfig.hevcConfig.idrPeriod, 300u);
      const NV_ENC_CONFIG_HEVC& hevc = config.encodeCodecConfig.hevcConfig;
      // The flag word follows the coding-unit sizes.
      EXPECT_EQ(flag_word(reinterpret_cast<const char*>(&hevc.maxCUSize) + sizeof(hevc.maxCUSize)) & 1u, 1u);
    } else {
      const NV_ENC_CONFIG_H264& h264 = config.encodeCodecConfig.h264Config;
      EXPECT_EQ(h264.idrPeriod, 300u);
      EXPECT_EQ(flag_word(&h264) & 0x18u, 0x08u);  // bit 3 set, bit 4 (set by the preset) cleared
      EXPECT_EQ(h264.level, 0u);
    }
    EXPECT_TRUE(log.contains("Initializing NVENC: apiVersion=0x0100000B")) << log.dump();
    EXPECT_TRUE(log.contains("NVENC encoder configured: preset={FC0A8D3E-45F8-4CF8-80C7-298871590EBF} tuning=3 CBR "
                             "10000kbps gopLen=300"))
        << log.dump();
  }
}

// Checks that each initialise stage is logged in turn and that the session is opened on the
// platform's device type.
TEST_F(NvencEncoderTest, InitializeLogsItsStagesAndOpensOnThePlatformDevice) {
  test::LogCapture log;
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), nvenc_config(64, 48)));
  for (const char* line : {"NVENC initialize begin: 64x48 @ 60 fps bitrate=10000000 bps codec=h264",
                           "NVENC initialize stage: load_nvenc_api", "NVENC API loaded successfully",
                           "NVENC initialize stage: open_encode_session", "NVENC session opened",
                           "NVENC initialize stage: init_encoder", "NVENC initialize stage: allocate_io_buffers",
                           "NVENC initialize stages completed successfully",
                           "NVENC encoder initialized: 64x48 @ 60 fps, 10000 kbps, codec=H264"}) {
    EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();
  }
  // With a D3D11 capture device the session opens directly on that device and one texture is
  // registered; otherwise a CUDA context and one input buffer are created.
  const bool direct3d = source_->device().kind == capture::DeviceHandle::Kind::kD3D11;
  EXPECT_EQ(fake_.open_params.deviceType, direct3d ? NV_ENC_DEVICE_TYPE_DIRECTX : NV_ENC_DEVICE_TYPE_CUDA);
  EXPECT_NE(fake_.open_params.device, nullptr);
  if (direct3d) {
    EXPECT_EQ(fake_.open_params.device, source_->device().native);
    EXPECT_NE(fake_.registered_texture, nullptr);
    EXPECT_EQ(fake_.live.registrations, 1);
  } else {
    EXPECT_EQ(fake_.live.cuda_contexts, 1);
    EXPECT_EQ(fake_.live.input_buffers, 1);
  }
  // A second initialize on an open encoder returns true and only logs that it is already
  // initialized.
  EXPECT_TRUE(encoder->initialize(source_->device(), nvenc_config(64, 48)));
  EXPECT_TRUE(log.contains("NvencEncoder already initialized"));
  encoder->shutdown();
  // After shutdown nothing may remain live, and a second shutdown must not release anything twice.
  EXPECT_EQ(fake_.live, FakeNvenc::Live{});
  EXPECT_TRUE(log.contains("NVENC encoder shut down"));
  encoder->shutdown();
  EXPECT_EQ(fake_.live, FakeNvenc::Live{});
}

// Each case breaks one stage; initialize must fail, log that stage as the last one reached, and
// release everything made by earlier stages.
TEST_F(NvencEncoderTest, EachFailingStageReleasesWhatWasMade) {
  const bool direct3d = source_->device().kind == capture::DeviceHandle::Kind::kD3D11;
  struct StageCase {
    const char* name;
    std::function<void(FakeNvenc&)> break_it;
    const char* last_stage;
    const char* line;
  };
  // A null line means no specific error text is checked for that case.
  std::vector<StageCase> cases = {
      {"runtime missing", [](FakeNvenc& f) { f.runtime_missing = true; }, "load_nvenc_api", nullptr},
      {"session refused", [](FakeNvenc& f) { f.open_status = NV_ENC_ERR_NO_ENCODE_DEVICE; }, "open_encode_session",
       "NVENC error 1 (NV_ENC_ERR_NO_ENCODE_DEVICE) at nvenc_encoder.cpp:"},
      {"encoder refused", [](FakeNvenc& f) { f.initialize_status = NV_ENC_ERR_INVALID_PARAM; }, "init_encoder",
       "NVENC error 8 (NV_ENC_ERR_INVALID_PARAM) at nvenc_encoder.cpp:"},
      {"no bitstream", [](FakeNvenc& f) { f.bitstream_status = NV_ENC_ERR_OUT_OF_MEMORY; }, "allocate_io_buffers",
       "NVENC error 10 (NV_ENC_ERR_OUT_OF_MEMORY) at nvenc_encoder.cpp:"},
  };
  // The extra stages depend on the platform: texture registration with D3D11, a CUDA context and
  // an input buffer otherwise.
  if (direct3d) {
    cases.push_back({"texture not registered", [](FakeNvenc& f) { f.register_status = NV_ENC_ERR_RESOURCE_REGISTER_FAILED; },
                     "allocate_io_buffers", "registering the input texture"});
  } else {
    cases.push_back({"no CUDA driver", [](FakeNvenc& f) { f.cuda_missing = true; }, "create_cuda_context", nullptr});
    cases.push_back({"no input buffer", [](FakeNvenc& f) { f.input_buffer_status = NV_ENC_ERR_OUT_OF_MEMORY; },
                     "allocate_io_buffers", "nvEncCreateInputBuffer failed: 10 (NV_ENC_ERR_OUT_OF_MEMORY)"});
  }
  for (const StageCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNvenc::Live before = fake_.live;
    // Each case starts from nothing live, which also confirms the previous case's encoder.reset
    // released everything.
    ASSERT_EQ(before, FakeNvenc::Live{});
    FakeNvenc& f = fake_;
    // Every failure switch is cleared before the case applies its own, so only one stage is broken
    // at a time.
    f.runtime_missing = f.cuda_missing = false;
    f.open_status = f.initialize_status = f.bitstream_status = f.register_status = f.input_buffer_status =
        NV_ENC_SUCCESS;
    c.break_it(f);
    test::LogCapture log;
    auto encoder = make_encoder();
    EXPECT_FALSE(encoder->initialize(source_->device(), nvenc_config(64, 48)));
    EXPECT_EQ(fake_.live, FakeNvenc::Live{});
    // The stage name is the last stage the log must show; the success line below must be absent.
    EXPECT_TRUE(log.contains(std::string("NVENC initialize stage: ") + c.last_stage)) << log.dump();
    if (c.line != nullptr) {
      EXPECT_TRUE(log.contains(c.line)) << log.dump();
    }
    EXPECT_FALSE(log.contains("NVENC initialize stages completed successfully"));
    // Usable again once the driver behaves.
    c.break_it(f);
    f.runtime_missing = f.cuda_missing = false;
    f.open_status = f.initialize_status = f.bitstream_status = f.register_status = f.input_buffer_status =
        NV_ENC_SUCCESS;
    EXPECT_TRUE(encoder->initialize(source_->device(), nvenc_config(64, 48)));
    // Destroying the encoder alone, without shutdown, must release all it holds.
    encoder.reset();
    EXPECT_EQ(fake_.live, FakeNvenc::Live{});
  }
}

// Two request_idr calls before one encode produce a single forced IDR picture; the following
// picture is ordinary again.
TEST_F(NvencEncoderTest, EncodesPicturesAndForcesOneIdrForTwoRequests) {
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), nvenc_config(width_, height_)));
  EncodedFrame out;
  ASSERT_TRUE(encode_pattern(*encoder, 1, out));
  EXPECT_TRUE(out.key_frame);  // the driver's first picture
  EXPECT_EQ(out.frame_number, 1u);
  EXPECT_EQ(out.width, width_);
  EXPECT_EQ(out.height, height_);
  EXPECT_GT(out.encode_done_us, 0u);
  // The recorded bitstream is returned unchanged: a four-byte start code and the bytes after it.
  EXPECT_EQ(out.data, (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 1}));

  ASSERT_TRUE(encode_pattern(*encoder, 2, out));
  EXPECT_FALSE(out.key_frame);
  encoder->request_idr();
  encoder->request_idr();
  ASSERT_TRUE(encode_pattern(*encoder, 3, out));
  EXPECT_TRUE(out.key_frame);
  ASSERT_TRUE(encode_pattern(*encoder, 4, out));
  EXPECT_FALSE(out.key_frame);

  ASSERT_EQ(fake_.pictures.size(), 4u);
  // A forced picture asks for the IDR and for the parameter sets to be sent with it; every other
  // picture carries no flags.
  const uint32_t forced = NV_ENC_PIC_FLAG_FORCEIDR | NV_ENC_PIC_FLAG_OUTPUT_SPSPPS;
  EXPECT_EQ((std::vector<uint32_t>{fake_.pictures[0].encodePicFlags, fake_.pictures[1].encodePicFlags,
                                   fake_.pictures[2].encodePicFlags, fake_.pictures[3].encodePicFlags}),
            (std::vector<uint32_t>{0, 0, forced, 0}));
  for (const NV_ENC_PIC_PARAMS& picture : fake_.pictures) {
    EXPECT_EQ(picture.inputWidth, width_);
    EXPECT_EQ(picture.inputHeight, height_);
    EXPECT_EQ(picture.pictureStruct, NV_ENC_PIC_STRUCT_FRAME);
    EXPECT_EQ(picture.bufferFmt, NV_ENC_BUFFER_FORMAT_ARGB);
    EXPECT_EQ(picture.completionEvent, nullptr);
  }
  // After each encode the input is unmapped and the bitstream unlocked again.
  EXPECT_EQ(fake_.live.mappings, 0);
  EXPECT_EQ(fake_.live.bitstream_locks, 0);
}

// The input buffer (Linux) or the registered texture (Windows) holds the
// captured picture, its channels as the input format says.
TEST_F(NvencEncoderTest, CapturedPixelsReachTheInput) {
  // The same encoder takes a BGRA frame and then an RGBA one, so the input format is chosen per
  // frame.
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), nvenc_config(width_, height_)));
  for (bool rgba : {false, true}) {
    SCOPED_TRACE(rgba ? "RGBA" : "BGRA");
    EncodedFrame out;
    ASSERT_TRUE(encode_pattern(*encoder, 5, out, rgba));
    const test::BgraImage image = test::test_pattern(width_, height_, 5);
    // The input rows may be padded, so each row is compared at its pitch offset, and the pitch
    // must hold at least four bytes per pixel.
    ASSERT_GE(fake_.input_pitch, width_ * 4);
    for (uint32_t row = 0; row < height_; ++row) {
      std::vector<uint8_t> expected(image.pixels.begin() + row * width_ * 4,
                                    image.pixels.begin() + (row + 1) * width_ * 4);
      // For RGBA the expected bytes swap the first and third channel of each pixel: the pixels are
      // copied in capture order and the format names the order instead of converting.
      if (rgba) {
        for (size_t i = 0; i < expected.size(); i += 4) std::swap(expected[i], expected[i + 2]);
      }
      ASSERT_EQ(0, std::memcmp(fake_.input_pixels.data() + size_t{row} * fake_.input_pitch, expected.data(),
                               expected.size()))
          << "row " << row;
    }
    EXPECT_EQ(fake_.input_format, rgba ? NV_ENC_BUFFER_FORMAT_ABGR : NV_ENC_BUFFER_FORMAT_ARGB);
    EXPECT_EQ(fake_.pictures.back().bufferFmt, fake_.input_format);
    // The picture's input pitch is only checked when frames come from CPU memory.
    if (source_->device().kind == capture::DeviceHandle::Kind::kCpu) {
      EXPECT_EQ(fake_.pictures.back().inputPitch, fake_.input_pitch);
    }
  }
  encoder.reset();
  EXPECT_EQ(fake_.live, FakeNvenc::Live{});
}

// A failed encode returns false, leaves the output data empty, releases any mapping and lock, and
// keeps a pending IDR request for the next successful encode.
TEST_F(NvencEncoderTest, EncodeFailuresSendNothingAndKeepTheIdrRequest) {
  struct FailCase {
    NVENCSTATUS FakeNvenc::*status;
    NVENCSTATUS value;
    // A null line expects every captured line to be a debug line.
    const char* line;  // null: silent
  };
  for (const FailCase& c : {FailCase{&FakeNvenc::encode_status, NV_ENC_ERR_NEED_MORE_INPUT, nullptr},
                            FailCase{&FakeNvenc::encode_status, NV_ENC_ERR_GENERIC, "nvEncEncodePicture failed: NV_ENC_ERR_GENERIC"},
                            FailCase{&FakeNvenc::lock_status, NV_ENC_ERR_LOCK_BUSY, "nvEncLockBitstream failed: NV_ENC_ERR_UNKNOWN"}}) {
    SCOPED_TRACE(c.line != nullptr ? c.line : "status 17");
    fake_.pictures.clear();
    auto encoder = make_encoder();
    ASSERT_TRUE(encoder->initialize(source_->device(), nvenc_config(width_, height_)));
    test::LogCapture log;
    encoder->request_idr();
    // The member pointer selects which status field of the fake is set to fail.
    fake_.*c.status = c.value;
    EncodedFrame out;
    EXPECT_FALSE(encode_pattern(*encoder, 1, out));
    EXPECT_TRUE(out.data.empty());
    if (c.line != nullptr) {
      EXPECT_TRUE(log.contains(c.line)) << log.dump();
    } else {
      // rfind from position 0 tests that the line starts with "debug: ".
      for (const std::string& line : log.lines()) EXPECT_EQ(line.rfind("debug: ", 0), 0u) << line;
    }
    EXPECT_EQ(fake_.live.mappings, 0);
    EXPECT_EQ(fake_.live.bitstream_locks, 0);
    fake_.*c.status = NV_ENC_SUCCESS;
    ASSERT_TRUE(encode_pattern(*encoder, 2, out));
    // The IDR requested before the failure is applied to the next picture that succeeds.
    EXPECT_TRUE(fake_.pictures.back().encodePicFlags & NV_ENC_PIC_FLAG_FORCEIDR);
    encoder.reset();
    EXPECT_EQ(fake_.live, FakeNvenc::Live{});
  }
}

// Before initialize and with a zero bitrate the call records no reconfigure at all.
TEST_F(NvencEncoderTest, BitrateChangesKeepThePeakUnlessRaisedAbove) {
  auto encoder = make_encoder();
  encoder->reconfigure_bitrate(5000000);  // not open: ignored
  EXPECT_TRUE(fake_.reconfigures.empty());
  ASSERT_TRUE(encoder->initialize(source_->device(), nvenc_config(64, 48)));
  test::LogCapture log;
  encoder->reconfigure_bitrate(0);
  EXPECT_TRUE(fake_.reconfigures.empty());

  struct Step {
    uint32_t bps;
    uint32_t peak;
    uint32_t vbv;
  };
  // The peak only follows the average upward: 8 Mbps keeps 15 Mbps, 20 Mbps raises it to 20 Mbps,
  // and 12 Mbps keeps 20 Mbps; the VBV is two frames at 60 fps, for example 12,000,000 x 2 / 60 =
  // 400,000.
  for (const Step& step : {Step{8000000, 15000000, 266666}, Step{20000000, 20000000, 666666},
                           Step{12000000, 20000000, 400000}}) {
    encoder->reconfigure_bitrate(step.bps);
    const NV_ENC_RECONFIGURE_PARAMS& params = fake_.reconfigures.back();
    const NV_ENC_CONFIG& config = fake_.reconfigure_configs.back();
    EXPECT_EQ(config.rcParams.averageBitRate, step.bps);
    EXPECT_EQ(config.rcParams.maxBitRate, step.peak);
    EXPECT_EQ(config.rcParams.vbvBufferSize, step.vbv);
    EXPECT_EQ(config.rcParams.vbvInitialDelay, step.vbv);
    // A bitrate change keeps the session without a reset but forces an IDR, and resends the
    // current 64-pixel width.
    EXPECT_EQ(params.resetEncoder, 0u);
    EXPECT_EQ(params.forceIDR, 1u);
    EXPECT_EQ(params.reInitEncodeParams.encodeWidth, 64u);
    EXPECT_TRUE(log.contains("NVENC bitrate reconfigured to " + std::to_string(step.bps / 1000) + " kbps"));
  }
  // A refused reconfigure is only logged; the call has no result to report it through.
  fake_.reconfigure_status = NV_ENC_ERR_INVALID_PARAM;
  encoder->reconfigure_bitrate(1000000);
  EXPECT_TRUE(log.contains("NVENC reconfigure_bitrate failed: 8 (NV_ENC_ERR_INVALID_PARAM)")) << log.dump();
}

TEST_F(NvencEncoderTest, ResolutionChangeReopensWithTheRunningBitrate) {
  auto encoder = make_encoder();
  // Resizing is refused when no session is open and when either dimension is zero.
  EXPECT_FALSE(encoder->reconfigure_resolution(32, 32));  // not open
  ASSERT_TRUE(encoder->initialize(source_->device(), nvenc_config(64, 48)));
  EXPECT_FALSE(encoder->reconfigure_resolution(0, 32));
  // The raised bitrate and its 20 Mbps peak must carry into the session reopened at the new size.
  encoder->reconfigure_bitrate(20000000);
  test::LogCapture log;
  ASSERT_TRUE(encoder->reconfigure_resolution(32, 24));
  EXPECT_TRUE(log.contains("Reconfiguring resolution to 32x24"));
  EXPECT_EQ(fake_.initialize_params.encodeWidth, 32u);
  EXPECT_EQ(fake_.initialize_params.encodeHeight, 24u);
  EXPECT_EQ(fake_.initialize_config.rcParams.averageBitRate, 20000000u);
  EXPECT_EQ(fake_.initialize_config.rcParams.maxBitRate, 20000000u);
  // Later test patterns are drawn at the new size so they match the encoder.
  width_ = 32;
  height_ = 24;
  EncodedFrame out;
  EXPECT_TRUE(encode_pattern(*encoder, 1, out));
  EXPECT_EQ(out.width, 32u);
  encoder.reset();
  EXPECT_EQ(fake_.live, FakeNvenc::Live{});
}

// This machine has no NVIDIA driver: the real runtime is missing and the
// encoder says so instead of failing somewhere later.
TEST(NvencEncoderOnThisHost, FailsWithTheReasonWhenTheDriverIsMissing) {
  auto source = test::TestFrameSource::Create();
  test::LogCapture log;
  // The default constructor uses the real runtime; the check that open_encode_session is never
  // logged shows the failure is reported at load time.
  NvencEncoder encoder;
  EXPECT_FALSE(encoder.initialize(source->device(), nvenc_config(64, 48)));
  EXPECT_TRUE(log.contains("not found (no NVIDIA driver?)")) << log.dump();
  EXPECT_FALSE(log.contains("NVENC initialize stage: open_encode_session"));
}

}  // namespace
}  // namespace vn::encode
