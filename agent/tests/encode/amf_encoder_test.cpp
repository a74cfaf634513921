/*
 * Tests AmfEncoder against a fake AMF runtime (FakeAmf behind FakeAmfRuntime) that records each
 * call, property set, surface allocation and submit, and counts live and over-released objects.
 * Each test builds an encoder over the fixture's shared FakeAmf, drives initialize, encode,
 * reconfigure and shutdown, then reads back what the fake recorded or checks the encoder's outputs
 * and log lines. Frames come from a TestFrameSource whose device must be valid, so SetUp must have
 * passed. Table-driven tests replace amf_ per case before calling make_encoder, so every case
 * starts from an empty record. The last tests check the interface declarations' vtable slots and
 * the variant-to-integer conversion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encode/amf_encoder.h"
#include "encode/amf_interfaces.h"
#include "encode/amf_variant.h"
#include "encode/nv12_convert.h"
#include "support/fake_amf_runtime.h"
#include "support/log_capture.h"
#include "support/test_frames.h"

namespace vn::encode {
namespace {

using amf::Result;
using test::FakeAmf;

// Only size, frame rate and bitrate are set; every other field keeps its default. A frame rate or
// bitrate of 0 is passed through as given, and the encoder's own defaults then apply (60 fps and
// 8000 kbps in the initialize test).
EncoderConfig amf_config(uint32_t width, uint32_t height, uint32_t fps = 30, uint32_t bitrate = 6000000) {
  EncoderConfig config;
  config.width = width;
  config.height = height;
  config.fps = fps;
  config.bitrate_bps = bitrate;
  return config;
}

// FakeAmf's output pieces for one output frame, joined in part order; `frame` counts from 0 in
// output order, so the first pattern frame (n = 1) is matched by frame_output(0, parts). With
// parts = 0 the result is empty.
std::vector<uint8_t> frame_output(uint32_t frame, uint32_t parts) {
  std::vector<uint8_t> bytes;
  for (uint32_t part = 0; part < parts; ++part) {
    const auto piece = FakeAmf::output_bytes(frame, part);
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  return bytes;
}

// The last `count` entries of the call log, or the whole log when it is shorter; with five calls
// and count 3 it holds calls three to five.
std::vector<std::string> last_calls(const std::vector<std::string>& calls, size_t count) {
  return {calls.end() - std::min(count, calls.size()), calls.end()};
}

class AmfEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = test::TestFrameSource::Create();
    ASSERT_TRUE(source_->device().valid());
  }

  // The runtime copies the amf_ pointer at this moment, so a test that swaps amf_ must do it
  // before making the encoder, or the encoder reports to the old record.
  std::unique_ptr<AmfEncoder> make_encoder() {
    return std::make_unique<AmfEncoder>(std::make_unique<test::FakeAmfRuntime>(amf_));
  }

  // False when the source could not build the frame, otherwise whatever encode returns; `n` picks
  // both the pattern and the frame number.
  bool encode_pattern(AmfEncoder& encoder, uint32_t w, uint32_t h, uint32_t n, EncodedFrame& out) {
    capture::CapturedFrame frame;
    if (!source_->make_frame(test::test_pattern(w, h, n), n, frame)) return false;
    return encoder.encode(frame, out);
  }

  // Nothing the encoder took from the runtime is left, nothing was released
  // twice, and the runtime is unloaded.
  void expect_all_released() const {
    EXPECT_EQ(amf_->live_objects(), 0);
    EXPECT_EQ(amf_->over_releases, 0);
    EXPECT_FALSE(amf_->loaded);
  }

  std::unique_ptr<test::TestFrameSource> source_;
  // Shared between the test and every runtime it makes, so calls made inside the encoder show up
  // here.
  std::shared_ptr<FakeAmf> amf_ = std::make_shared<FakeAmf>();
};

// Info needs no runtime: not one call reaches the fake, and only H.264 is reported.
TEST_F(AmfEncoderTest, InfoIsKnownBeforeInitialize) {
  const AmfEncoder encoder(std::make_unique<test::FakeAmfRuntime>(amf_));
  const EncoderInfo info = encoder.info();
  EXPECT_EQ(info.name, "AMF (AMD VCE)");
  EXPECT_EQ(info.max_width, 1920u);
  EXPECT_EQ(info.max_height, 1080u);
  EXPECT_EQ((std::vector<int>{info.h264, info.hevc, info.av1, info.reports_encode_time}),
            (std::vector<int>{1, 0, 0, 0}));
  EXPECT_TRUE(amf_->calls.empty());
}

// An invalid device fails before the runtime is loaded; encode, reconfigure and a doubled shutdown
// on the closed encoder then make no calls and leave `out` exactly as it was.
TEST_F(AmfEncoderTest, ClosedEncoderRefusesWorkAndLeavesTheOutputAlone) {
  auto encoder = make_encoder();
  EXPECT_FALSE(encoder->initialize(capture::DeviceHandle{}, amf_config(320, 240)));
  EXPECT_TRUE(amf_->calls.empty());  // an invalid device loads nothing

  EncodedFrame out;
  out.data = {1, 2, 3};
  out.frame_number = 77;
  EXPECT_FALSE(encode_pattern(*encoder, 320, 240, 1, out));
  EXPECT_EQ(out.data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(out.frame_number, 77u);
  EXPECT_FALSE(encoder->reconfigure_resolution(640, 480));
  encoder->reconfigure_bitrate(1000000);
  encoder->shutdown();
  encoder->shutdown();
  EXPECT_TRUE(amf_->calls.empty());

  // A failed initialize does not stop a later one; once open, an empty frame and zero dimensions
  // are still refused before anything is submitted.
  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
  EXPECT_FALSE(encoder->encode(capture::CapturedFrame{}, out));  // no pixels
  EXPECT_EQ(out.data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(amf_->submits.empty());
  EXPECT_FALSE(encoder->reconfigure_resolution(0, 240));
  EXPECT_FALSE(encoder->reconfigure_resolution(320, 0));
}

TEST_F(AmfEncoderTest, InitializeBindsTheDeviceAndSetsThePropertiesInOrder) {
  struct Case {
    EncoderConfig config;
    int64_t bitrate;
    uint32_t fps;
    const char* ready_line;
  };
  // The second case shows zero frame rate and bitrate replaced by 60 fps and 8000000 bps, and the
  // ready line reports the values actually used.
  const Case cases[] = {
      {amf_config(1280, 720, 30, 6000000), 6000000, 30,
       "info: AmfEncoder: AMF VCE ready, 1280x720 @ 30 fps, 6000 kbps"},
      {amf_config(1920, 1080, 0, 0), 8000000, 60, "info: AmfEncoder: AMF VCE ready, 1920x1080 @ 60 fps, 8000 kbps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ready_line);
    amf_ = std::make_shared<FakeAmf>();
    const test::LogCapture log;
    auto encoder = make_encoder();
    ASSERT_TRUE(encoder->initialize(source_->device(), c.config));
    EXPECT_TRUE(log.contains(c.ready_line)) << log.dump();

    EXPECT_EQ(amf_->init_versions, (std::vector<uint64_t>{0x0001000500030000ull}));
    const capture::DeviceHandle device = source_->device();
    // The device pointer is handed to InitDX11 only when the capture device is D3D11; any other
    // kind is expected as a null device.
    void* expected_device = device.kind == capture::DeviceHandle::Kind::kD3D11 ? device.native : nullptr;
    EXPECT_EQ(amf_->init_dx11_devices, (std::vector<void*>{expected_device}));
    EXPECT_EQ(amf_->init_dx11_versions, (std::vector<amf::DxVersion>{amf::DxVersion::kDx11_0}));
    EXPECT_EQ(amf_->component_ids, (std::vector<std::wstring>{L"AMFVideoEncoderVCE_AVC"}));
    // Properties are set before component Init, in this order; the indices into
    // component_properties below follow it.
    EXPECT_EQ(amf_->calls, (std::vector<std::string>{
                               "load", "AMFInit", "CreateContext", "InitDX11", "CreateComponent", "SetProperty Usage",
                               "SetProperty Profile", "SetProperty TargetBitrate", "SetProperty RateControlMethod",
                               "SetProperty FrameRate", "SetProperty IDRPeriod", "SetProperty BPicturesPattern",
                               "SetProperty QualityPreset", "SetProperty LowLatencyInternal",
                               "SetProperty HeaderInsertionSpacing", "Init"}));

    const auto& p = amf_->component_properties;
    ASSERT_EQ(p.size(), 10u);
    // Indices match the property order: 0 Usage, 1 Profile, 2 TargetBitrate, 3 RateControlMethod,
    // 5 IDRPeriod at twice the frame rate (60 at 30 fps, 120 at 60), 6 BPicturesPattern, 7
    // QualityPreset; index 4 is FrameRate and is checked below as a rate.
    const int64_t int64_values[] = {1, 77, c.bitrate, 1, -1, 2 * int64_t{c.fps}, 0, 1};
    for (size_t i = 0; i < 8; ++i) {
      if (i == 4) continue;  // FrameRate, below
      SCOPED_TRACE(i);
      EXPECT_EQ(p[i].value.type, amf::VariantType::kInt64);
      EXPECT_EQ(p[i].value.int64_value, int64_values[i]);
    }
    EXPECT_EQ(p[4].value.type, amf::VariantType::kRate);
    EXPECT_EQ(p[4].value.rate_value.num, c.fps);
    EXPECT_EQ(p[4].value.rate_value.den, 1u);
    // Index 8 is LowLatencyInternal, the only boolean; index 9 HeaderInsertionSpacing equals
    // IDRPeriod.
    EXPECT_EQ(p[8].value.type, amf::VariantType::kBool);
    EXPECT_TRUE(p[8].value.bool_value);
    EXPECT_EQ(p[9].value.type, amf::VariantType::kInt64);
    EXPECT_EQ(p[9].value.int64_value, 2 * int64_t{c.fps});  // parameter sets with every periodic IDR

    ASSERT_EQ(amf_->component_inits.size(), 1u);
    EXPECT_EQ(amf_->component_inits[0].format, amf::SurfaceFormat::kNv12);
    EXPECT_EQ(amf_->component_inits[0].width, int32_t(c.config.width));
    EXPECT_EQ(amf_->component_inits[0].height, int32_t(c.config.height));
  }
}

TEST_F(AmfEncoderTest, EachFailingInitializeStageLeavesNothingBehind) {
  struct Case {
    const char* name;
    void (*arrange)(FakeAmf&);
    const char* line;
    std::vector<std::string> calls_from_failure;
  };
  // Each case makes one stage fail; calls_from_failure is the tail of the call log, showing what
  // is torn down after that stage, in reverse order of creation. The first two cases end at "load"
  // with nothing unloaded after it.
  const Case cases[] = {
      {"runtime missing",
       [](FakeAmf& a) { a.runtime_missing = true; },
       "error: AmfEncoder: AMF runtime not found (no AMD driver?)",
       {"load"}},
      {"no AMFInit",
       [](FakeAmf& a) { a.entry_point_missing = true; },
       "error: AmfEncoder: AMFInit not exported by the runtime",
       {"load"}},
      {"AMFInit fails",
       [](FakeAmf& a) { a.init_result = Result::kNotSupported; },
       "error: AmfEncoder: AMFInit failed (10)",
       {"AMFInit", "unload"}},
      {"CreateContext fails",
       [](FakeAmf& a) { a.create_context_result = Result::kFail; },
       "error: AmfEncoder: CreateContext failed",
       {"CreateContext", "unload"}},
      {"CreateComponent fails",
       [](FakeAmf& a) { a.create_component_result = Result::kEncoderNotPresent; },
       "error: AmfEncoder: CreateComponent(VCE AVC) failed",
       {"CreateComponent", "Terminate context", "unload"}},
      {"Init fails",
       [](FakeAmf& a) { a.component_init_result = Result::kInvalidResolution; },
       "error: AmfEncoder: component Init(320x240) failed",
       {"Init", "Terminate component", "Terminate context", "unload"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    amf_ = std::make_shared<FakeAmf>();
    c.arrange(*amf_);
    const test::LogCapture log;
    auto encoder = make_encoder();
    EXPECT_FALSE(encoder->initialize(source_->device(), amf_config(320, 240)));
    EXPECT_TRUE(log.contains(c.line)) << log.dump();
    EXPECT_EQ(last_calls(amf_->calls, c.calls_from_failure.size()), c.calls_from_failure);
    expect_all_released();

    // After any failure the encoder is closed: encoding, reconfiguring and destroying it add no
    // further calls to the runtime.
    const size_t calls = amf_->calls.size();
    EncodedFrame out;
    EXPECT_FALSE(encode_pattern(*encoder, 320, 240, 1, out));
    EXPECT_FALSE(encoder->reconfigure_resolution(640, 480));
    encoder.reset();
    EXPECT_EQ(amf_->calls.size(), calls);  // nothing more after the failure
  }
}

TEST_F(AmfEncoderTest, WithoutTheRuntimeOnThisHostInitializeFailsAtTheLoad) {
  const test::LogCapture log;
  // The default constructor uses the real loader, so on a machine without the AMD runtime the load
  // itself fails, with that one error line and nothing else logged.
  AmfEncoder encoder;  // the system loader; no AMD runtime on the test machines
  EXPECT_FALSE(encoder.initialize(source_->device(), amf_config(320, 240)));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"error: AmfEncoder: AMF runtime not found (no AMD driver?)"}));
  EncodedFrame out;
  EXPECT_FALSE(encode_pattern(encoder, 320, 240, 1, out));
  encoder.shutdown();
}

// InitDX11 failing is only a warning; the encoder then allocates its NV12 surfaces in host memory
// at the configured size and still encodes.
TEST_F(AmfEncoderTest, FailedDeviceBindingEncodesInHostMemory) {
  amf_->init_dx11_result = Result::kDirectXFailed;
  const test::LogCapture log;
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
  EXPECT_TRUE(log.contains("warning: AmfEncoder: InitDX11 failed (18), continuing with host memory")) << log.dump();

  EncodedFrame out;
  ASSERT_TRUE(encode_pattern(*encoder, 320, 240, 1, out));
  EXPECT_EQ(out.data, frame_output(0, 1));
  ASSERT_EQ(amf_->allocations.size(), 1u);
  EXPECT_EQ(amf_->allocations[0].memory, amf::MemoryType::kHost);
  EXPECT_EQ(amf_->allocations[0].format, amf::SurfaceFormat::kNv12);
  EXPECT_EQ(amf_->allocations[0].width, 320);
  EXPECT_EQ(amf_->allocations[0].height, 240);
}

// Two requests before frame 3 force one IDR picture (force_picture_type 2) with parameter sets on
// that submit only; frame 1 is a key frame without being forced.
TEST_F(AmfEncoderTest, RequestedIdrForcesOneIdrSurface) {
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
  EncodedFrame out;
  std::vector<bool> key_frames;
  for (uint32_t n = 1; n <= 4; ++n) {
    if (n == 3) {
      encoder->request_idr();
      encoder->request_idr();
    }
    ASSERT_TRUE(encode_pattern(*encoder, 320, 240, n, out));
    EXPECT_EQ(out.frame_number, n);
    EXPECT_EQ(out.width, 320u);
    EXPECT_EQ(out.height, 240u);
    key_frames.push_back(out.key_frame);
  }
  std::vector<int64_t> forced;
  std::vector<bool> parameter_sets;
  for (const auto& submit : amf_->submits) {
    forced.push_back(submit.force_picture_type);
    parameter_sets.push_back(submit.parameter_sets);
  }
  EXPECT_EQ(forced, (std::vector<int64_t>{0, 0, 2, 0}));
  EXPECT_EQ(parameter_sets, (std::vector<bool>{false, false, true, false}));
  // The first picture after Init and the forced one are IDR pictures.
  EXPECT_EQ(key_frames, (std::vector<bool>{true, false, true, false}));
}

// With output one frame late, frame 1 returns nothing; frame 2's first submit is then refused as
// full, the encoder drains frame 0's output and submits again, so three submits are recorded and
// no warning is logged.
TEST_F(AmfEncoderTest, FullInputQueueIsDrainedAndTheSurfaceSubmittedOnceMore) {
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
  amf_->output_lags_one_frame = true;  // frame 0's output is waiting when frame 1 finds the queue full
  EncodedFrame out;
  EXPECT_FALSE(encode_pattern(*encoder, 320, 240, 1, out));  // nothing in time
  amf_->input_full_submits = 1;
  const test::LogCapture log;
  ASSERT_TRUE(encode_pattern(*encoder, 320, 240, 2, out));
  EXPECT_EQ(out.data, frame_output(0, 1));
  ASSERT_EQ(amf_->submits.size(), 3u);
  EXPECT_FALSE(amf_->submits[1].taken);
  EXPECT_TRUE(amf_->submits[2].taken);
  EXPECT_TRUE(log.lines().empty()) << log.dump();
}

// Both tries of frame 2 are refused, so it is dropped with a warning and `out` is emptied; its
// pending IDR moves to frame 3, whose taken submit is forced IDR and comes back as a key frame. No
// object is left alive afterwards.
TEST_F(AmfEncoderTest, FrameStillNotTakenIsDroppedAndItsIdrGoesToTheNextFrame) {
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
  EncodedFrame out;
  ASSERT_TRUE(encode_pattern(*encoder, 320, 240, 1, out));
  encoder->request_idr();
  amf_->input_full_submits = 2;
  const test::LogCapture log;
  EXPECT_FALSE(encode_pattern(*encoder, 320, 240, 2, out));
  EXPECT_TRUE(out.data.empty());
  EXPECT_TRUE(log.contains("warning: AmfEncoder: input queue full, frame 2 dropped")) << log.dump();
  ASSERT_TRUE(encode_pattern(*encoder, 320, 240, 3, out));
  EXPECT_TRUE(out.key_frame);

  ASSERT_EQ(amf_->submits.size(), 4u);
  EXPECT_EQ(amf_->submits[1].force_picture_type, 2);
  EXPECT_FALSE(amf_->submits[2].taken);
  EXPECT_EQ(amf_->submits[3].force_picture_type, 2);
  EXPECT_TRUE(amf_->submits[3].taken);
  encoder.reset();
  expect_all_released();
}

// kNeedMoreInput means the surface was taken but no output is ready: no failure is logged, and the
// next call returns frame 0's bytes under the current frame number 2.
TEST_F(AmfEncoderTest, InputTakenWithoutOutputYetIsNoFailure) {
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
  amf_->submit_result = Result::kNeedMoreInput;
  amf_->output_lags_one_frame = true;
  const test::LogCapture log;
  EncodedFrame out;
  EXPECT_FALSE(encode_pattern(*encoder, 320, 240, 1, out));
  EXPECT_TRUE(amf_->submits.at(0).taken);
  amf_->submit_result = Result::kOk;
  ASSERT_TRUE(encode_pattern(*encoder, 320, 240, 2, out));
  EXPECT_EQ(out.data, frame_output(0, 1));
  EXPECT_EQ(out.frame_number, 2u);
  EXPECT_TRUE(log.lines().empty()) << log.dump();
}

// Eight refused submits each fail, but only five warnings are logged, so a runtime that keeps
// refusing does not flood the log.
TEST_F(AmfEncoderTest, RefusedInputIsLoggedAFewTimes) {
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
  amf_->submit_result = Result::kInvalidArg;
  const test::LogCapture log;
  EncodedFrame out;
  for (uint32_t n = 1; n <= 8; ++n) EXPECT_FALSE(encode_pattern(*encoder, 320, 240, n, out));
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "warning: AmfEncoder: SubmitInput failed (4)"), 5) << log.dump();
  encoder.reset();
  expect_all_released();
}

// Whatever the readiness pattern (polls before output, several buffers, null data while not ready,
// end of stream once drained), each call returns exactly its own frame's buffers joined in order.
TEST_F(AmfEncoderTest, OutputIsDrainedUntilTheComponentHasNoMore) {
  struct Case {
    const char* name;
    int polls;
    int buffers;
    bool null_when_not_ready;
    bool eof_when_done;
  };
  const Case cases[] = {
      {"ready at once, one buffer", 0, 1, false, false}, {"three buffers", 0, 3, false, false},
      {"after polls, split", 3, 2, false, false},        {"not ready as null data", 2, 2, true, false},
      {"end of stream when done", 1, 3, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    amf_ = std::make_shared<FakeAmf>();
    amf_->polls_before_output = c.polls;
    amf_->buffers_per_frame = c.buffers;
    amf_->not_ready_as_null = c.null_when_not_ready;
    amf_->finished_as_eof = c.eof_when_done;
    auto encoder = make_encoder();
    ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
    for (uint32_t n = 1; n <= 3; ++n) {
      EncodedFrame out;
      ASSERT_TRUE(encode_pattern(*encoder, 320, 240, n, out));
      EXPECT_EQ(out.data, frame_output(n - 1, uint32_t(c.buffers)));
      // The capture timestamp is carried from the input frame; the 1x1 image shows the timestamp
      // depends only on the frame number n.
      EXPECT_EQ(out.capture_timestamp_us, test::frame_record(test::BgraImage(1, 1), n).timestamp_us);
    }
    encoder.reset();
    expect_all_released();
  }
}

// Output always lags one call: frame n returns output frame n - 2 under frame number n, and only n
// = 2 is a key frame, because it carries the first output, the IDR after Init.
TEST_F(AmfEncoderTest, OutputNotReadyInTimeLeavesWithTheNextFrame) {
  amf_->output_lags_one_frame = true;
  amf_->buffers_per_frame = 2;
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
  EncodedFrame out;
  EXPECT_FALSE(encode_pattern(*encoder, 320, 240, 1, out));
  EXPECT_TRUE(out.data.empty());
  for (uint32_t n = 2; n <= 4; ++n) {
    ASSERT_TRUE(encode_pattern(*encoder, 320, 240, n, out));
    EXPECT_EQ(out.data, frame_output(n - 2, 2));
    EXPECT_EQ(out.frame_number, n);
    EXPECT_EQ(out.key_frame, n == 2);
  }
  encoder.reset();
  expect_all_released();  // the pending frame's surface too
}

// The key-frame flag is read from the output's data-type property: an int64 or a double that
// converts gives a key first frame, a string, an interface or a missing value gives none. Only the
// context and component stay alive, so each variant read releases what it held.
TEST_F(AmfEncoderTest, KeyFrameComesFromTheOutputDataType) {
  struct Case {
    const char* name;
    FakeAmf::OutputType type;
    bool first_is_key;
  };
  const Case cases[] = {
      {"64-bit integer", FakeAmf::OutputType::kInt64, true},
      {"double, converted", FakeAmf::OutputType::kDouble, true},
      {"text: no integer", FakeAmf::OutputType::kString, false},
      {"interface: no integer", FakeAmf::OutputType::kInterface, false},
      {"missing", FakeAmf::OutputType::kMissing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    amf_ = std::make_shared<FakeAmf>();
    amf_->output_type = c.type;
    auto encoder = make_encoder();
    ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
    EncodedFrame out;
    ASSERT_TRUE(encode_pattern(*encoder, 320, 240, 1, out));
    EXPECT_EQ(out.key_frame, c.first_is_key);
    ASSERT_TRUE(encode_pattern(*encoder, 320, 240, 2, out));
    EXPECT_FALSE(out.key_frame);
    EXPECT_EQ(amf_->live_objects(), 2);  // the context and the component: what a variant held is released
    encoder.reset();
    expect_all_released();
  }
}

// Each case pastes the captured frame into the top left of a black picture of the configured size,
// converts that to NV12 with convert_to_nv12, and compares it with the Y and UV planes the encoder
// wrote into the submitted surface. extra_pitch makes the fake pad every row, and the padding
// bytes must stay untouched.
TEST_F(AmfEncoderTest, SurfacePlanesHoldTheNv12OfTheFrame) {
  struct Case {
    const char* name;
    uint32_t width, height;                // configured
    uint32_t source_width, source_height;  // captured
    int32_t extra_pitch;
    bool rgba;
  };
  const Case cases[] = {
      {"packed planes", 320, 240, 320, 240, 0, false},
      {"padded rows", 320, 240, 320, 240, 64, false},
      {"RGBA frame", 160, 96, 160, 96, 32, true},
      {"odd size: planes smaller than whole chroma pairs", 161, 97, 161, 97, 0, false},
      {"smaller frame fills the top left", 320, 240, 200, 120, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    amf_ = std::make_shared<FakeAmf>();
    amf_->extra_pitch = c.extra_pitch;
    auto encoder = make_encoder();
    ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(c.width, c.height)));
    const test::BgraImage image = test::test_pattern(c.source_width, c.source_height, 5);
    capture::CapturedFrame frame;
    ASSERT_TRUE(source_->make_frame(image, 1, frame, c.rgba));
    EncodedFrame out;
    ASSERT_TRUE(encoder->encode(frame, out));

    // The expected picture: the frame in the top left of a black one.
    test::BgraImage picture(c.width, c.height);
    // Rows and columns beyond the captured frame stay black; a 200x120 frame in a 320x240 picture
    // copies 120 rows of 800 bytes.
    for (uint32_t y = 0; y < std::min(c.height, c.source_height); ++y) {
      std::memcpy(picture.at(0, y), image.pixels.data() + size_t{y} * c.source_width * 4,
                  size_t{std::min(c.width, c.source_width)} * 4);
    }
    const Nv12Layout layout = Nv12Layout::of(c.width, c.height);
    std::vector<uint8_t> nv12(layout.total_size());
    convert_to_nv12(picture.pixels.data(), size_t{c.width} * 4, capture::PixelOrder::kBgra, c.width, c.height,
                    nv12.data());

    ASSERT_EQ(amf_->submits.size(), 1u);
    const struct {
      const FakeAmf::Plane& plane;
      const uint8_t* rows;
      size_t pitch;
      uint32_t height;
    } planes[] = {{amf_->submits[0].y, nv12.data(), layout.width, layout.height},
                  {amf_->submits[0].uv, nv12.data() + layout.luma_size(), layout.chroma_pitch, layout.chroma_height}};
    for (const auto& p : planes) {
      // The fake's row pitch is the plane's width in bytes plus extra_pitch, so this ties the
      // planes to the case's padding.
      ASSERT_EQ(p.plane.width_bytes + c.extra_pitch, p.plane.pitch);
      // Only the bytes both the plane and the expected layout have are compared; for odd sizes
      // such as 161x97 the plane can be narrower or shorter than whole chroma pairs, hence the
      // minimum here and ASSERT_LE on the height.
      const size_t row_bytes = std::min<size_t>(p.pitch, size_t(p.plane.width_bytes));
      ASSERT_LE(p.plane.height, int32_t(p.height));
      for (int32_t row = 0; row < p.plane.height; ++row) {
        const uint8_t* got = p.plane.bytes.data() + size_t(row) * size_t(p.plane.pitch);
        ASSERT_TRUE(std::equal(got, got + row_bytes, p.rows + size_t(row) * p.pitch)) << "row " << row;
        // Row padding is the runtime's: not written.
        ASSERT_TRUE(std::all_of(got + row_bytes, got + p.plane.pitch, [](uint8_t b) { return b == 0xEE; }))
            << "row " << row;
      }
    }
  }
}

// A failed surface allocation logs an error, submits nothing and leaves `out` as it was; the IDR
// request survives, so the next frame's submit is forced IDR.
TEST_F(AmfEncoderTest, FailedSurfaceAllocationSkipsTheFrameAndKeepsTheIdrRequest) {
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
  amf_->alloc_surface_result = Result::kOutOfMemory;
  encoder->request_idr();
  const test::LogCapture log;
  EncodedFrame out;
  out.data = {9};
  EXPECT_FALSE(encode_pattern(*encoder, 320, 240, 1, out));
  EXPECT_EQ(out.data, (std::vector<uint8_t>{9}));
  EXPECT_TRUE(log.contains("error: AmfEncoder: AllocSurface failed")) << log.dump();
  EXPECT_TRUE(amf_->submits.empty());

  amf_->alloc_surface_result = Result::kOk;
  ASSERT_TRUE(encode_pattern(*encoder, 320, 240, 2, out));
  ASSERT_EQ(amf_->submits.size(), 1u);
  EXPECT_EQ(amf_->submits[0].force_picture_type, 2);
}

// A bitrate of 0 changes nothing; any other value sets only TargetBitrate on the running
// component, with no log line.
TEST_F(AmfEncoderTest, BitrateChangesTheTargetQuietly) {
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
  const size_t before = amf_->component_properties.size();
  const test::LogCapture log;
  encoder->reconfigure_bitrate(0);  // ignored
  EXPECT_EQ(amf_->component_properties.size(), before);
  encoder->reconfigure_bitrate(2500000);
  ASSERT_EQ(amf_->component_properties.size(), before + 1);
  const auto& set = amf_->component_properties.back();
  EXPECT_EQ(set.name, L"TargetBitrate");
  EXPECT_EQ(set.value.type, amf::VariantType::kInt64);
  EXPECT_EQ(set.value.int64_value, 2500000);
  EXPECT_TRUE(log.lines().empty()) << log.dump();
}

// A new resolution terminates the component and builds a new one with all ten properties again,
// keeping the bitrate set after initialize (4000000 at index 2) and the context, so two objects
// stay alive. Its first frame is IDR at the new size; if the new component's Init fails, encoding
// fails until a later resolution change succeeds on the same context.
TEST_F(AmfEncoderTest, NewResolutionMakesANewComponentWithTheOtherSettingsKept) {
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240, 30, 6000000)));
  encoder->reconfigure_bitrate(4000000);
  EncodedFrame out;
  ASSERT_TRUE(encode_pattern(*encoder, 320, 240, 1, out));
  amf_->calls.clear();
  amf_->component_properties.clear();

  const test::LogCapture log;
  ASSERT_TRUE(encoder->reconfigure_resolution(640, 360));
  EXPECT_TRUE(log.contains("info: AmfEncoder: AMF VCE ready, 640x360 @ 30 fps, 4000 kbps")) << log.dump();
  ASSERT_GE(amf_->calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(amf_->calls.begin(), amf_->calls.begin() + 2),
            (std::vector<std::string>{"Terminate component", "CreateComponent"}));
  EXPECT_EQ(amf_->calls.back(), "Init");
  EXPECT_EQ(amf_->component_properties.size(), 10u);
  EXPECT_EQ(amf_->component_properties[2].value.int64_value, 4000000);
  EXPECT_EQ(amf_->component_inits.back().width, 640);
  EXPECT_EQ(amf_->component_inits.back().height, 360);
  EXPECT_EQ(amf_->live_objects(), 2);  // the old component is gone

  ASSERT_TRUE(encode_pattern(*encoder, 640, 360, 2, out));
  EXPECT_EQ(out.width, 640u);
  EXPECT_EQ(out.height, 360u);
  EXPECT_TRUE(out.key_frame);  // a new component starts with an IDR
  EXPECT_EQ(amf_->allocations.back().width, 640);

  amf_->component_init_result = Result::kInvalidResolution;
  EXPECT_FALSE(encoder->reconfigure_resolution(4000, 4000));
  EXPECT_FALSE(encode_pattern(*encoder, 640, 360, 3, out));
  amf_->component_init_result = Result::kOk;
  EXPECT_TRUE(encoder->reconfigure_resolution(320, 240));  // the context is still open
  encoder->shutdown();
  expect_all_released();
}

// With a frame still inside the component, shutdown terminates component, then context, then
// unloads, releases every object, and a second call adds nothing. Initialize afterwards loads the
// runtime a second time, and the destructor shuts that down too.
TEST_F(AmfEncoderTest, ShutdownReleasesInOrderOnceAndTheEncoderOpensAgain) {
  amf_->output_lags_one_frame = true;  // a frame still inside the component at shutdown
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
  EncodedFrame out;
  for (uint32_t n = 1; n <= 3; ++n) encode_pattern(*encoder, 320, 240, n, out);
  EXPECT_GT(amf_->live_objects(), 2);

  encoder->shutdown();
  EXPECT_EQ(last_calls(amf_->calls, 3),
            (std::vector<std::string>{"Terminate component", "Terminate context", "unload"}));
  expect_all_released();
  const size_t calls = amf_->calls.size();
  encoder->shutdown();
  EXPECT_EQ(amf_->calls.size(), calls);

  ASSERT_TRUE(encoder->initialize(source_->device(), amf_config(320, 240)));
  EXPECT_EQ(amf_->loads, 2);
  encoder.reset();  // the destructor shuts down
  expect_all_released();
}

// The declarations against the runtime's slot numbers. GCC and Clang (also
// for Windows targets) encode a pointer to a virtual member function as one
// plus the slot's byte offset in the vtable.
#if defined(__GNUC__)
template <typename Method>
size_t slot(Method method) {
  // A pointer to member function is two words here: the encoded function or vtable offset, then
  // the this-adjustment.
  static_assert(sizeof(Method) == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  std::memcpy(words, &method, sizeof(words));
  // Subtract the one that marks a virtual function and divide by the pointer size; on a 64-bit
  // target an encoded 25 is byte offset 24, slot 3.
  return (words[0] - 1) / sizeof(void*);
}

// Each declared method must sit in the slot the runtime's vtables use; the expected order of
// GetPropertyInfo and GetPropertyInfoAt differs between Windows targets and the others.
TEST(AmfInterfaces, MethodsSitInTheRuntimesSlots) {
  using namespace amf;
  EXPECT_EQ(slot(&AMFInterface::Release), 1u);
  EXPECT_EQ(slot(&AMFInterface::QueryInterface), 2u);
  EXPECT_EQ(slot(&AMFPropertyStorage::SetProperty), 3u);
  EXPECT_EQ(slot(&AMFPropertyStorage::GetProperty), 4u);
  EXPECT_EQ(slot(&AMFPropertyStorage::RemoveObserver), 12u);
#if defined(_WIN32)
  EXPECT_EQ(slot(&AMFPropertyStorageEx::GetPropertyInfo), 14u);
  EXPECT_EQ(slot(&AMFPropertyStorageEx::GetPropertyInfoAt), 15u);
#else
  EXPECT_EQ(slot(&AMFPropertyStorageEx::GetPropertyInfoAt), 14u);
  EXPECT_EQ(slot(&AMFPropertyStorageEx::GetPropertyInfo), 15u);
#endif
  EXPECT_EQ(slot(&AMFPropertyStorageEx::ValidateProperty), 16u);
  EXPECT_EQ(slot(&AMFData::GetMemoryType), 13u);
  EXPECT_EQ(slot(&AMFData::GetDuration), 22u);
  EXPECT_EQ(slot(&AMFBuffer::GetSize), 24u);
  EXPECT_EQ(slot(&AMFBuffer::GetNative), 25u);
  EXPECT_EQ(slot(&AMFBuffer::RemoveObserver_Buffer), 27u);
  EXPECT_EQ(slot(&AMFSurface::GetPlane), 26u);
  EXPECT_EQ(slot(&AMFSurface::RemoveObserver_Surface), 32u);
  EXPECT_EQ(slot(&AMFPlane::GetNative), 4u);
  EXPECT_EQ(slot(&AMFPlane::GetHeight), 9u);
  EXPECT_EQ(slot(&AMFPlane::GetHPitch), 10u);
  EXPECT_EQ(slot(&AMFPlane::IsTiled), 12u);
  EXPECT_EQ(slot(&AMFContext::Terminate), 13u);
  EXPECT_EQ(slot(&AMFContext::InitDX11), 18u);
  EXPECT_EQ(slot(&AMFContext::AllocSurface), 44u);
  EXPECT_EQ(slot(&AMFContext::GetCompute), 54u);
  EXPECT_EQ(slot(&AMFComponent::Init), 17u);
  EXPECT_EQ(slot(&AMFComponent::Terminate), 19u);
  EXPECT_EQ(slot(&AMFComponent::SubmitInput), 22u);
  EXPECT_EQ(slot(&AMFComponent::QueryOutput), 23u);
  EXPECT_EQ(slot(&AMFComponent::Optimize), 27u);
  EXPECT_EQ(slot(&AMFFactory::CreateContext), 0u);
  EXPECT_EQ(slot(&AMFFactory::CreateComponent), 1u);
  EXPECT_EQ(slot(&AMFFactory::GetPrograms), 6u);
}
#endif

// Int64 and bool convert (true gives 1), a double truncates toward zero (2.9 gives 2) unless out
// of the int64 range, and a rate or empty variant is refused.
TEST(AmfVariant, IntegersFromTheNumericTypesOnly) {
  int64_t value = 0;
  EXPECT_TRUE(amf::variant_to_int64(amf::int64_variant(-7), value));
  EXPECT_EQ(value, -7);
  EXPECT_TRUE(amf::variant_to_int64(amf::bool_variant(true), value));
  EXPECT_EQ(value, 1);
  amf::Variant real = amf::empty_variant();
  real.type = amf::VariantType::kDouble;
  real.double_value = 2.9;
  EXPECT_TRUE(amf::variant_to_int64(real, value));
  EXPECT_EQ(value, 2);
  real.double_value = 1e300;
  EXPECT_FALSE(amf::variant_to_int64(real, value));
  EXPECT_FALSE(amf::variant_to_int64(amf::rate_variant(60, 1), value));
  EXPECT_FALSE(amf::variant_to_int64(amf::empty_variant(), value));
}

}  // namespace
}  // namespace vn::encode
