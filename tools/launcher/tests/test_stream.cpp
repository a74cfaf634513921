/*
 * Builds what the agent would send, so launcher tests can feed real datagrams. encode_pictures
 * runs the software H.264 encoder over noisy solid-colour BGRA pictures, and encode_tone makes
 * Opus packets of a stereo sine. Sealer splits an encoded frame into packets and seals each one.
 * Sealer's constructor sets up libsodium and the erasure code before any sealing, and one Sealer
 * keeps the same packetizer across frames. Problems are reported as gtest expectations, not
 * exceptions.
 */
#include "test_stream.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include "encode/software_encoder.h"
#include "network/transport/erasure_code.h"

namespace vn::launcher::test {

StreamKey key_of(uint8_t first) {
  StreamKey key{};
  // The cast wraps past 255, so key_of(0x10) gives 0x10, 0x11, 0x12 and so on.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + i);
  return key;
}

std::vector<encode::EncodedFrame> encode_pictures(uint32_t width, uint32_t height, std::array<uint8_t, 3> rgb,
                                                  int noise, int count) {
  encode::SoftwareEncoder encoder;
  encode::EncoderConfig config;
  config.width = width;
  config.height = height;
  config.fps = 30;
  config.bitrate_bps = 20'000'000;
  config.max_bitrate_bps = 30'000'000;
  EXPECT_TRUE(encoder.initialize(capture::DeviceHandle::cpu(), config));

  // The fixed seed makes every run produce the same pictures, so encoded sizes and packet counts
  // repeat between runs.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> offset(-noise, noise);
  std::vector<uint8_t> bgra(size_t{width} * height * 4);
  std::vector<encode::EncodedFrame> frames;
  for (int n = 0; n < count; ++n) {
    // The buffer is BGRA, so rgb is written in reverse: blue from rgb[2] and red from rgb[0].
    // Noise is drawn separately for each channel of each pixel. The clamp keeps values in 0..255,
    // for example 250 + 16 becomes 255.
    for (size_t i = 0; i < bgra.size(); i += 4) {
      bgra[i + 0] = static_cast<uint8_t>(std::clamp(rgb[2] + offset(random), 0, 255));
      bgra[i + 1] = static_cast<uint8_t>(std::clamp(rgb[1] + offset(random), 0, 255));
      bgra[i + 2] = static_cast<uint8_t>(std::clamp(rgb[0] + offset(random), 0, 255));
      bgra[i + 3] = 255;
    }
    capture::CapturedFrame frame;
    frame.picture = {bgra.data(), width, height, width * 4, capture::PixelOrder::kBgra};
    frame.frame_number = static_cast<uint32_t>(n + 1);
    // Timestamps start at 1 s and step by 33 333 us, which is about 30 fps and matches config.fps.
    // Frame numbers start at 1.
    frame.timestamp_us = 1'000'000 + uint64_t(n) * 33'333;
    frame.width = width;
    frame.height = height;
    frame.is_new = true;
    encode::EncodedFrame out;
    EXPECT_TRUE(encoder.encode(frame, out)) << "frame " << n;
    frames.push_back(std::move(out));
  }
  return frames;
}

std::vector<std::vector<uint8_t>> encode_tone(double hz, float amplitude, int count) {
  // 480 samples at 48000 Hz make each packet 10 ms.
  constexpr int kRate = 48000, kChannels = 2, kFrame = 480;
  int status = OPUS_OK;
  const std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> encoder(
      opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_AUDIO, &status), opus_encoder_destroy);
  EXPECT_EQ(status, OPUS_OK);
  // If the encoder could not be created, the caller gets no packets instead of calls on a null
  // encoder.
  if (!encoder) return {};
  opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(128000));
  opus_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
  opus_encoder_ctl(encoder.get(), OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(encoder.get(), OPUS_SET_PACKET_LOSS_PERC(10));

  std::vector<std::vector<uint8_t>> packets;
  std::vector<float> pcm(kFrame * kChannels);
  std::vector<uint8_t> buffer(4000);
  uint64_t sample = 0;
  for (int p = 0; p < count; ++p) {
    // sample keeps counting across packets, so the sine's phase carries on without a jump at each
    // packet boundary.
    for (int i = 0; i < kFrame; ++i, ++sample) {
      const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(sample) / kRate;
      pcm[i * 2] = pcm[i * 2 + 1] = amplitude * static_cast<float>(std::sin(phase));
    }
    const int length =
        opus_encode_float(encoder.get(), pcm.data(), kFrame, buffer.data(), static_cast<opus_int32>(buffer.size()));
    EXPECT_GT(length, 0) << "packet " << p;
    // std::max turns a negative Opus error code into an empty packet instead of a negative range.
    packets.emplace_back(buffer.begin(), buffer.begin() + std::max(length, 0));
  }
  return packets;
}

Sealer::Sealer(const StreamKey& key, uint32_t repair_ratio) {
  EXPECT_GE(sodium_init(), 0);
  EXPECT_TRUE(network::erasure_code_init());
  encryption_.set_key(key.data(), key.size());
  packetizer_.set_repair_ratio(repair_ratio);
}

std::vector<uint8_t> Sealer::seal(const network::PacketHeader& header, const std::vector<uint8_t>& payload) {
  // The layout is the clear header, then the encrypted payload written just after it, then room
  // for the tag.
  std::vector<uint8_t> datagram(network::PacketHeader::kSize + payload.size() + network::Encryption::kTagSize);
  header.serialize_to(datagram.data());
  size_t sealed = 0;
  EXPECT_TRUE(encryption_.encrypt_packet(header, payload.data(), payload.size(),
                                         datagram.data() + network::PacketHeader::kSize, &sealed));
  return datagram;
}

std::vector<std::vector<uint8_t>> Sealer::datagrams(const encode::EncodedFrame& frame) {
  std::vector<network::Packet> packets;
  // The packetizer uses the repair ratio set in the constructor. Each resulting packet is sealed
  // in the order the packetizer returns.
  packetizer_.packetize({frame.data, frame.frame_number, frame.capture_timestamp_us, frame.key_frame}, packets);
  std::vector<std::vector<uint8_t>> out;
  for (const network::Packet& packet : packets) out.push_back(seal(packet.header, packet.payload));
  return out;
}

}  // namespace vn::launcher::test
