/*
 * Implements the fake encoder. initialize keeps the config it was given. encode advances the
 * optional clock by the set cost, records each call and fills a fixed byte pattern. info reports a
 * fixed name with h264 set.
 */
#include "support/fake_encoder.h"

namespace vn::test {

bool FakeEncoder::initialize(const capture::DeviceHandle& device, const encode::EncoderConfig& c) {
  config = c;
  return initialize_ok && device.valid();
}

bool FakeEncoder::encode(const capture::CapturedFrame& frame, encode::EncodedFrame& out) {
  if (on_encode) on_encode();
  const uint64_t start = clock_ ? clock_->now_us() : 0;
  if (clock_) clock_->advance(encode_cost_us_);
  // exchange clears the request, so one request_idr marks only the next frame as key. The call is
  // recorded even when encode_ok is false.
  const bool key = idr_pending_.exchange(false);
  encoded.push_back({start, frame.frame_number, key});
  if (!encode_ok) return false;
  out.data.resize(frame_bytes);
  for (size_t i = 0; i < frame_bytes; ++i) out.data[i] = static_cast<uint8_t>(frame.frame_number + i * 13);
  out.frame_number = frame.frame_number;
  out.capture_timestamp_us = frame.timestamp_us;
  out.key_frame = key;
  out.width = 4;
  out.height = 4;
  return true;
}

encode::EncoderInfo FakeEncoder::info() const {
  encode::EncoderInfo info;
  info.h264 = 1;
  info.name = "fake encoder";
  return info;
}

}  // namespace vn::test
