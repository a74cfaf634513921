/*
 * Wraps one libopus encoder at fixed settings. initialize() creates it and applies bitrate,
 * complexity, music signal, no DTX and in-band FEC. encode() checks the state, the buffer and the
 * frame size before handing one 480-sample stereo frame to opus_encode_float, and maps every
 * failure to a 0 return. shutdown() frees the state; initialize() and the destructor both call it.
 */
#include "audio/opus_encoder.h"

#include <opus.h>
#include <spdlog/spdlog.h>

#include <atomic>

#include "core/base/log_limit.h"

namespace vn {
namespace {

constexpr int kComplexity = 5;
constexpr int kPacketLossPercent = 5;
// "invalid encode params" is logged the first 10 times in the process.
constexpr uint64_t kInvalidParamLogs = 10;

std::atomic<uint64_t> g_invalid_param_count{0};
std::atomic<uint64_t> g_encode_error_count{0};

// The frame sizes Opus accepts at 48000 Hz: 2.5, 5, 10, 20, 40 and 60 ms.
bool valid_frame_size(int frame_size) {
  switch (frame_size) {
    case 120: case 240: case 480: case 960: case 1920: case 2880:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool OpusEncoder::initialize() {
  // Destroys any earlier encoder, so initialising again does not leak it.
  shutdown();
  int error = OPUS_OK;
  encoder_ = opus_encoder_create(kSampleRate, kChannels, OPUS_APPLICATION_AUDIO, &error);
  if (error != OPUS_OK || encoder_ == nullptr) {
    spdlog::error("OpusEncoder: opus_encoder_create failed: {} (sample_rate={} channels={})", opus_strerror(error),
                  kSampleRate, kChannels);
    // Both a non-OK error and a null encoder count as failure; an encoder created alongside an
    // error is destroyed.
    if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
    encoder_ = nullptr;
    return false;
  }
  opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(kBitrate));
  opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(kComplexity));
  opus_encoder_ctl(encoder_, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
  // With DTX off, a packet still comes every 10 ms during silence. FEC with a 5 % expected loss
  // lets the encoder add redundancy that covers a lost predecessor.
  opus_encoder_ctl(encoder_, OPUS_SET_DTX(0));
  opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(kPacketLossPercent));
  spdlog::info("OpusEncoder: initialized ({}Hz, {}ch, {}kbps, frame={})", kSampleRate, kChannels, kBitrate / 1000,
               kFrameSize);
  return true;
}

void OpusEncoder::shutdown() {
  if (encoder_ == nullptr) return;
  opus_encoder_destroy(encoder_);
  encoder_ = nullptr;
  spdlog::info("OpusEncoder: shutdown");
}

size_t OpusEncoder::encode(const float* pcm, int frame_size, uint8_t* out, size_t capacity) {
  if (encoder_ == nullptr) return 0;
  if (pcm == nullptr) {
    spdlog::warn("OpusEncoder: encode skipped because PCM buffer is null");
    return 0;
  }
  // Only 480, the configured frame size, passes.
  if (frame_size != kFrameSize || !valid_frame_size(frame_size)) {
    if (g_invalid_param_count.fetch_add(1) < kInvalidParamLogs) {
      spdlog::warn("OpusEncoder: invalid encode params frame_size={} expected={} sample_rate={} channels={}",
                   frame_size, kFrameSize, kSampleRate, kChannels);
    }
    return 0;
  }
  const opus_int32 length = opus_encode_float(encoder_, pcm, frame_size, out, static_cast<opus_int32>(capacity));
  // Negative results are libopus error codes, which opus_strerror turns into text.
  if (length < 0) {
    if (log_occurrence(g_encode_error_count)) {
      spdlog::warn("OpusEncoder: encode error: {} (frame_size={} sample_rate={} channels={} out_capacity={})",
                   opus_strerror(length), frame_size, kSampleRate, kChannels, capacity);
    }
    return 0;
  }
  return static_cast<size_t>(length);
}

}  // namespace vn
