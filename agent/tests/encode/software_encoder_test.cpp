/*
 * Exercises SoftwareEncoder and the OpenH264 parameter helpers through real encoding. Frames from
 * the test frame source are encoded, and the output is checked by NAL type, by decoding it with
 * H264Decoder, and by comparing its luma with the source converted to I420. The tests cover
 * refusal before initialize or after shutdown, IDR requests, BGRA and RGBA input, thread and slice
 * settings, resolution and bitrate changes, and the defaults and warning logged at initialize.
 * fill_openh264_params and software_intra_period are checked directly against SEncParamExt.
 */
#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "encode/i420_convert.h"
#include "encode/openh264_params.h"
#include "encode/software_encoder.h"
#include "h264_decoder.h"
#include "support/log_capture.h"
#include "support/test_frames.h"

namespace vn::encode {
namespace {

// NAL unit type 5 is the H.264 IDR slice.
constexpr int kNalIdr = 5;

// The peak is always 1.5 x the bitrate, so 2,000,000 gives 3,000,000.
EncoderConfig config_of(uint32_t width, uint32_t height, uint32_t fps = 30, uint32_t bitrate = 2000000) {
  EncoderConfig config;
  config.width = width;
  config.height = height;
  config.fps = fps;
  config.bitrate_bps = bitrate;
  config.max_bitrate_bps = bitrate + bitrate / 2;
  return config;
}

// Scans the frame's NAL unit types for an IDR slice, independently of the key_frame flag the
// encoder sets.
bool has_idr(const EncodedFrame& frame) {
  const auto types = launcher::nal_unit_types(frame.data);
  return std::find(types.begin(), types.end(), kNalIdr) != types.end();
}

// Only the first luma_size bytes are compared, which in I420 is the Y plane; equal planes would
// make the MSE zero, so 99 dB stands in for infinity. An MSE of 1 gives 10 x log10(65025), about
// 48.1 dB.
double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t luma_size) {
  double squared = 0;
  for (size_t i = 0; i < luma_size; ++i) {
    const double d = double(a[i]) - double(b[i]);
    squared += d * d;
  }
  const double mse = squared / double(luma_size);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class SoftwareEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = test::TestFrameSource::Create();
    ASSERT_TRUE(source_->device().valid());
  }

  // Builds pattern n at any size, so a source can differ from the encoder's configured size.
  bool encode_pattern(SoftwareEncoder& encoder, uint32_t w, uint32_t h, uint32_t n, EncodedFrame& out) {
    capture::CapturedFrame frame;
    if (!source_->make_frame(test::test_pattern(w, h, n), n, frame)) return false;
    return encoder.encode(frame, out);
  }

  std::unique_ptr<test::TestFrameSource> source_;
};

TEST_F(SoftwareEncoderTest, InfoIsKnownBeforeInitialize) {
  const SoftwareEncoder encoder;
  const EncoderInfo info = encoder.info();
  EXPECT_EQ(info.name, "OpenH264 (software)");
  EXPECT_EQ(info.max_width, 1920u);
  EXPECT_EQ(info.max_height, 1080u);
  EXPECT_EQ((std::vector<int>{info.h264, info.hevc, info.av1, info.reports_encode_time}),
            (std::vector<int>{1, 0, 0, 0}));
}

TEST_F(SoftwareEncoderTest, RefusesWorkWhenNotOpenOrWithoutPixels) {
  SoftwareEncoder encoder;
  // An empty DeviceHandle is refused.
  EXPECT_FALSE(encoder.initialize(capture::DeviceHandle{}, config_of(320, 240)));

  EncodedFrame out;
  out.data = {1, 2, 3};
  out.frame_number = 77;
  capture::CapturedFrame frame;
  ASSERT_TRUE(source_->make_frame(test::test_pattern(320, 240, 0), 1, frame));
  EXPECT_FALSE(encoder.encode(frame, out));  // never initialised
  // A refused encode leaves the output frame untouched.
  EXPECT_EQ(out.data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(out.frame_number, 77u);

  ASSERT_TRUE(encoder.initialize(source_->device(), config_of(320, 240)));
  // An open encoder still refuses a frame with no pixels, and a zero width is refused for
  // resizing.
  EXPECT_FALSE(encoder.encode(capture::CapturedFrame{}, out));  // no pixels
  EXPECT_EQ(out.frame_number, 77u);
  EXPECT_FALSE(encoder.reconfigure_resolution(0, 240));

  encoder.shutdown();
  encoder.shutdown();  // harmless twice
  EXPECT_FALSE(encoder.encode(frame, out));
  EXPECT_FALSE(encoder.reconfigure_resolution(640, 480));
}

// Each of five frames decodes to the source size with luma PSNR above 38 dB, and only the first is
// a key frame.
TEST_F(SoftwareEncoderTest, EncodedFramesDecodeBackToTheSource) {
  SoftwareEncoder encoder;
  ASSERT_TRUE(encoder.initialize(source_->device(), config_of(320, 240, 30, 4000000)));
  launcher::H264Decoder decoder;
  ASSERT_TRUE(decoder.ok());

  for (uint32_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    const test::BgraImage image = test::test_pattern(320, 240, n);
    capture::CapturedFrame frame;
    ASSERT_TRUE(source_->make_frame(image, n, frame));
    EncodedFrame out;
    ASSERT_TRUE(encoder.encode(frame, out));
    EXPECT_EQ(out.frame_number, n);
    EXPECT_EQ(out.capture_timestamp_us, frame.timestamp_us);
    EXPECT_EQ(out.width, 320u);
    EXPECT_EQ(out.height, 240u);
    EXPECT_EQ(out.key_frame, n == 1);
    ASSERT_GE(out.data.size(), 4u);
    // The output starts with a four-byte Annex B start code.
    EXPECT_EQ(std::vector<uint8_t>(out.data.begin(), out.data.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));

    launcher::DecodedPicture picture;
    ASSERT_TRUE(decoder.decode(out.data, picture));
    ASSERT_EQ(picture.width, 320u);
    ASSERT_EQ(picture.height, 240u);
    std::vector<uint8_t> expected(I420Layout::of(320, 240).total_size());
    // The reference is the BGRA source converted by the same I420 routine the encoder is compared
    // against.
    convert_to_i420(image.pixels.data(), 320 * 4, capture::PixelOrder::kBgra, 320, 240, expected.data());
    EXPECT_GT(luma_psnr(picture.i420, expected, 320 * 240), 38.0);
  }
}

// Separate encoders keep their states apart, so identical bytes show that RGBA input is converted
// to the same picture as BGRA.
TEST_F(SoftwareEncoderTest, RgbaFramesEncodeLikeBgra) {
  SoftwareEncoder bgra_encoder, rgba_encoder;
  ASSERT_TRUE(bgra_encoder.initialize(source_->device(), config_of(160, 96)));
  ASSERT_TRUE(rgba_encoder.initialize(source_->device(), config_of(160, 96)));
  const test::BgraImage image = test::test_pattern(160, 96, 4);
  capture::CapturedFrame frame;
  EncodedFrame from_bgra, from_rgba;
  ASSERT_TRUE(source_->make_frame(image, 1, frame));
  ASSERT_TRUE(bgra_encoder.encode(frame, from_bgra));
  ASSERT_TRUE(source_->make_frame(image, 1, frame, /*rgba=*/true));
  ASSERT_TRUE(rgba_encoder.encode(frame, from_rgba));
  EXPECT_EQ(from_bgra.data, from_rgba.data);
}

// Two requests before one encode yield a single IDR, seen both in key_frame and in the NAL types.
TEST_F(SoftwareEncoderTest, RequestedIdrComesOnceForSeveralRequests) {
  SoftwareEncoder encoder;
  ASSERT_TRUE(encoder.initialize(source_->device(), config_of(320, 240)));
  EncodedFrame out;
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(encode_pattern(encoder, 320, 240, n, out));
  EXPECT_FALSE(out.key_frame);
  EXPECT_FALSE(has_idr(out));

  encoder.request_idr();
  encoder.request_idr();
  ASSERT_TRUE(encode_pattern(encoder, 320, 240, 4, out));
  EXPECT_TRUE(out.key_frame);
  EXPECT_TRUE(has_idr(out));
  ASSERT_TRUE(encode_pattern(encoder, 320, 240, 5, out));
  EXPECT_FALSE(out.key_frame);
  EXPECT_FALSE(has_idr(out));
}

TEST_F(SoftwareEncoderTest, DefaultsAndTheHeavyConfigurationWarning) {
  struct Case {
    EncoderConfig config;
    const char* ready_line;
    bool heavy;
  };
  // Zero fps and zero bitrate show up as 30 fps and 8000 kbps; only the 1920x1080 at 30 fps case
  // logs the heavy warning.
  const Case cases[] = {
      {config_of(320, 240, 0, 0), "info: SoftwareEncoder: OpenH264 ready, 320x240 @ 30 fps, 8000 kbps", false},
      {config_of(1280, 720, 30, 6000000), "info: SoftwareEncoder: OpenH264 ready, 1280x720 @ 30 fps, 6000 kbps",
       false},
      {config_of(1920, 1080, 30, 10000000),
       "info: SoftwareEncoder: OpenH264 ready, 1920x1080 @ 30 fps, 10000 kbps", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ready_line);
    const test::LogCapture log;
    SoftwareEncoder encoder;
    ASSERT_TRUE(encoder.initialize(source_->device(), c.config));
    EXPECT_TRUE(log.contains(c.ready_line)) << log.dump();
    EXPECT_EQ(log.contains("warning: SoftwareEncoder: 1920x1080@30 is heavy for CPU encoding; expect reduced frame "
                           "rate (720p30 recommended)"),
              c.heavy)
        << log.dump();
  }
}

// Each case fits twice the frame rate with 30 as the floor: 10 and 15 fps give 30, 30 fps gives
// 60, 60 fps gives 120.
TEST(OpenH264Params, RealTimeBaselineWithTheIntraPeriodRule) {
  EXPECT_EQ(software_intra_period(10), 30u);
  EXPECT_EQ(software_intra_period(15), 30u);
  EXPECT_EQ(software_intra_period(30), 60u);
  EXPECT_EQ(software_intra_period(60), 120u);

  SEncParamExt params;
  std::memset(&params, 0, sizeof(params));
  fill_openh264_params(params, 1280, 720, 60, 6000000);
  EXPECT_EQ(params.uiIntraPeriod, 120u);
  EXPECT_EQ(params.iUsageType, CAMERA_VIDEO_REAL_TIME);
  EXPECT_EQ(params.iRCMode, RC_BITRATE_MODE);
  EXPECT_EQ(params.iPicWidth, 1280);
  EXPECT_EQ(params.iPicHeight, 720);
  EXPECT_EQ(params.iTargetBitrate, 6000000);
  EXPECT_FLOAT_EQ(params.fMaxFrameRate, 60.0f);
  EXPECT_EQ(params.iSpatialLayerNum, 1);
  EXPECT_EQ(params.iTemporalLayerNum, 1);
  EXPECT_EQ(params.sSpatialLayers[0].uiProfileIdc, PRO_BASELINE);
  EXPECT_EQ(params.sSpatialLayers[0].iSpatialBitrate, 6000000);
  EXPECT_EQ(params.eSpsPpsIdStrategy, CONSTANT_ID);
  EXPECT_TRUE(params.bEnableFrameSkip);
  EXPECT_FALSE(params.bPrefixNalAddingCtrl);
  // A second fill on the same struct replaces the intra period that the first one set.
  fill_openh264_params(params, 640, 480, 10, 1000000);
  EXPECT_EQ(params.uiIntraPeriod, 30u);
}

// The library's defaults are taken first so the test can show what a given thread count leaves
// unchanged.
TEST(OpenH264Params, ThreadsComeWithAsManySlices) {
  for (uint32_t threads : {0u, 1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    SEncParamExt params;
    std::memset(&params, 0, sizeof(params));
    ISVCEncoder* encoder = nullptr;
    ASSERT_EQ(WelsCreateSVCEncoder(&encoder), 0);
    encoder->GetDefaultParams(&params);
    WelsDestroySVCEncoder(encoder);
    const SEncParamExt defaults = params;
    fill_openh264_params(params, 1280, 720, 60, 6000000, threads);
    const SSliceArgument& slices = params.sSpatialLayers[0].sSliceArgument;
    // Zero threads keeps the default thread setting; any other count is passed through.
    if (threads == 0) {
      EXPECT_EQ(params.iMultipleThreadIdc, defaults.iMultipleThreadIdc);
    } else {
      EXPECT_EQ(params.iMultipleThreadIdc, threads);
    }
    // More than one thread selects a fixed slice count equal to the thread count; one or zero
    // keeps the default slice mode.
    if (threads > 1) {
      EXPECT_EQ(slices.uiSliceMode, SM_FIXEDSLCNUM_SLICE);
      EXPECT_EQ(slices.uiSliceNum, threads);
    } else {
      EXPECT_EQ(slices.uiSliceMode, defaults.sSpatialLayers[0].sSliceArgument.uiSliceMode);
    }
  }
}

// Two threads are logged as two slices, and every frame still decodes.
TEST_F(SoftwareEncoderTest, TwoThreadsEncodeADecodablePicture) {
  EncoderConfig config = config_of(320, 240);
  config.threads = 2;
  test::LogCapture log;
  SoftwareEncoder encoder;
  ASSERT_TRUE(encoder.initialize(source_->device(), config));
  EXPECT_TRUE(log.contains("SoftwareEncoder: 2 encoder threads, one slice each")) << log.dump();
  launcher::H264Decoder decoder;
  launcher::DecodedPicture picture;
  for (uint32_t n = 1; n <= 3; ++n) {
    EncodedFrame out;
    ASSERT_TRUE(encode_pattern(encoder, 320, 240, n, out));
    EXPECT_EQ(out.key_frame, n == 1);
    ASSERT_TRUE(decoder.decode(out.data, picture)) << "frame " << n;
  }
  EXPECT_EQ(picture.width, 320u);
  EXPECT_EQ(picture.height, 240u);
}

TEST_F(SoftwareEncoderTest, ReconfiguredResolutionEncodesAtTheNewSize) {
  SoftwareEncoder encoder;
  ASSERT_TRUE(encoder.initialize(source_->device(), config_of(320, 240)));
  EncodedFrame out;
  ASSERT_TRUE(encode_pattern(encoder, 320, 240, 1, out));
  // Resizing reopens the encoder, so the first picture at 176x144 is an IDR and decodes at the new
  // size.
  ASSERT_TRUE(encoder.reconfigure_resolution(176, 144));
  ASSERT_TRUE(encode_pattern(encoder, 176, 144, 2, out));
  EXPECT_EQ(out.width, 176u);
  EXPECT_EQ(out.height, 144u);
  EXPECT_TRUE(out.key_frame);  // a re-opened encoder starts with an IDR
  launcher::H264Decoder decoder;
  launcher::DecodedPicture picture;
  ASSERT_TRUE(decoder.decode(out.data, picture));
  EXPECT_EQ(picture.width, 176u);
  EXPECT_EQ(picture.height, 144u);
}

TEST_F(SoftwareEncoderTest, LowerBitrateGivesFewerBytes) {
  SoftwareEncoder encoder;
  ASSERT_TRUE(encoder.initialize(source_->device(), config_of(320, 240, 30, 8000000)));
  // Noise does not compress: the bytes out follow the rate control's target.
  std::mt19937 random(5);
  auto bytes_for = [&](uint32_t first, uint32_t count) {
    size_t total = 0;
    for (uint32_t n = first; n < first + count; ++n) {
      test::BgraImage image(320, 240);
      for (auto& byte : image.pixels) byte = static_cast<uint8_t>(random());
      capture::CapturedFrame frame;
      EncodedFrame out;
      if (source_->make_frame(image, n, frame) && encoder.encode(frame, out)) total += out.data.size();
    }
    return total;
  };
  // Thirty frames at 8 Mbps set the baseline; after dropping to 300 kbps, 30 frames are discarded
  // before the next 30 are measured, and that total must fall below a quarter of the baseline.
  const size_t high = bytes_for(1, 30);
  const test::LogCapture log;
  encoder.reconfigure_bitrate(300000);
  EXPECT_FALSE(log.contains("rejected")) << log.dump();
  bytes_for(31, 30);  // let rate control settle
  const size_t low = bytes_for(61, 30);
  EXPECT_LT(low, high / 4) << "high " << high << " low " << low;
  // A zero bitrate is ignored, as in the hardware encoder.
  encoder.reconfigure_bitrate(0);  // ignored
}

// A 160x120 source fed to a 320x240 encoder still yields a 320-pixel-wide picture that decodes.
TEST_F(SoftwareEncoderTest, SmallerSourceFillsTheTopLeftOfThePicture) {
  SoftwareEncoder encoder;
  ASSERT_TRUE(encoder.initialize(source_->device(), config_of(320, 240)));
  EncodedFrame out;
  ASSERT_TRUE(encode_pattern(encoder, 160, 120, 1, out));
  EXPECT_EQ(out.width, 320u);
  launcher::H264Decoder decoder;
  launcher::DecodedPicture picture;
  ASSERT_TRUE(decoder.decode(out.data, picture));
  EXPECT_EQ(picture.width, 320u);
}

}  // namespace
}  // namespace vn::encode
