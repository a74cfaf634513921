// The sound path on the agent: Opus encode time of one 10 ms packet, and the
// capture-to-send latency of one packet: a 10 ms capture callback in, the
// sealed datagram queued on the audio sender (loopback), timed per call.
#include <asio/ip/udp.hpp>
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/audio_packetizer.h"
#include "audio/opus_encoder.h"
#include "network/transport/udp_sender.h"
#include "support/io_threads.h"

namespace {

// 10 ms of a chord, stereo: harder for the encoder than silence or one sine.
std::vector<float> music(uint32_t frames, uint32_t start) {
  std::vector<float> samples(frames * 2);
  for (uint32_t f = 0; f < frames; ++f) {
    // Time runs on the absolute sample index at 48 kHz, so consecutive 480-frame chunks join
    // without a phase jump; for example, chunk 3 starts at sample 1440, which is t = 0.03 s.
    const double t = (start + f) / 48000.0;
    // The three chord tones at 0.2 and the 3 kHz tone at 0.05 peak at 0.65 at most, so every
    // sample stays inside [-1, 1].
    const double v = 0.2 * std::sin(2 * std::numbers::pi * 220 * t) + 0.2 * std::sin(2 * std::numbers::pi * 277 * t) +
                     0.2 * std::sin(2 * std::numbers::pi * 330 * t) + 0.05 * std::sin(2 * std::numbers::pi * 3000 * t);
    // The output is interleaved stereo: frame f's left sample goes at 2f and its right sample at
    // 2f+1, with the right channel scaled by 0.8.
    samples[f * 2] = static_cast<float>(v);
    samples[f * 2 + 1] = static_cast<float>(v * 0.8);
  }
  return samples;
}

void BM_OpusEncodePacket(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  vn::OpusEncoder encoder;
  if (!encoder.initialize()) {
    state.SkipWithError("libopus refused");
    return;
  }
  std::vector<std::vector<float>> frames;
  // The 100 chunks of 480 frames make one second of audio, and cycling through them keeps the
  // encoder from seeing the same packet every time.
  for (uint32_t i = 0; i < 100; ++i) frames.push_back(music(480, i * 480));
  std::vector<uint8_t> out(vn::OpusEncoder::kMaxPacketBytes);
  size_t next = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes += encoder.encode(frames[next].data(), 480, out.data(), out.size());
    next = (next + 1) % frames.size();
  }
  state.counters["bytes_per_packet"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpusEncodePacket);

void BM_AudioCallbackToQueued(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  vn::test::IoThreads io_threads(1);
  // The socket is bound to port 0 on loopback so the kernel picks a free port; the sender targets
  // it, and nothing reads it.
  asio::ip::udp::socket launcher(io_threads.io(),
                                 asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  vn::network::UdpSender sender(io_threads.io(), "127.0.0.1", launcher.local_endpoint().port(), 0);
  vn::OpusEncoder encoder;
  vn::network::Encryption encryption;
  std::array<uint8_t, 32> key{};
  randombytes_buf(key.data(), key.size());
  // Because of short-circuit order, a failed step stops the later steps from running.
  if (!sender.open() || !encoder.initialize() || !encryption.set_key(key.data(), key.size())) {
    state.SkipWithError("set-up failed");
    return;
  }
  vn::AudioPacketizer packetizer(encoder, encryption,
                                 [&](const std::vector<vn::network::Packet>& batch) { sender.enqueue(batch); });
  std::vector<std::vector<float>> frames;
  for (uint32_t i = 0; i < 100; ++i) frames.push_back(music(480, i * 480));
  size_t next = 0;
  for (auto _ : state) {
    packetizer.on_pcm(frames[next].data(), 480);
    next = (next + 1) % frames.size();
  }
  state.counters["packets"] = static_cast<double>(packetizer.packets_sent());
}
BENCHMARK(BM_AudioCallbackToQueued);

}  // namespace

int main(int argc, char** argv) {
  // A negative result means libsodium failed, and randombytes_buf and the encryption both need it.
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
