// Colour conversion and software encoding costs per frame, and the agent's
// share of a hardware encode.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "encode/amf_encoder.h"
#include "encode/i420_convert.h"
#include "encode/nv12_convert.h"
#include "encode/software_encoder.h"
#include "support/fake_amf_runtime.h"

namespace {

using vn::encode::ConvertPath;

std::vector<uint8_t> random_bgra(uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(size_t{width} * height * 4);
  std::mt19937 random(1);
  for (auto& byte : pixels) byte = static_cast<uint8_t>(random());
  return pixels;
}

using Convert = void (*)(ConvertPath path, const uint8_t* source, size_t source_pitch, vn::capture::PixelOrder order,
                         uint32_t width, uint32_t height, uint8_t* out);

// Converts a random BGRA picture of width x height (ranges 1 and 2) on the
// path in range 0 into `Layout`'s total size per iteration.
template <typename Layout>
void convert_frames(benchmark::State& state, Convert convert) {
  const auto path = static_cast<ConvertPath>(state.range(0));
  const auto width = static_cast<uint32_t>(state.range(1));
  const auto height = static_cast<uint32_t>(state.range(2));
  if (!vn::encode::convert_path_supported(path)) {
    state.SkipWithError("path not supported on this processor");
    return;
  }
  state.SetLabel(vn::encode::convert_path_name(path));
  const auto source = random_bgra(width, height);
  std::vector<uint8_t> out(Layout::of(width, height).total_size());
  for (auto _ : state) {
    convert(path, source.data(), size_t{width} * 4, vn::capture::PixelOrder::kBgra, width, height, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

void BM_ConvertToI420(benchmark::State& state) {
  convert_frames<vn::encode::I420Layout>(state, vn::encode::convert_to_i420);
}
// 1080p and 720p frames on every path, plus a 480x270 picture whose source and
// output stay in the core's L2 cache: that one shows the kernels' arithmetic
// cost apart from memory traffic.
BENCHMARK(BM_ConvertToI420)
    ->ArgsProduct({{int(ConvertPath::kScalar), int(ConvertPath::kSse2), int(ConvertPath::kAvx2)}, {1920}, {1080}})
    ->ArgsProduct({{int(ConvertPath::kScalar), int(ConvertPath::kSse2), int(ConvertPath::kAvx2)}, {1280}, {720}})
    ->ArgsProduct({{int(ConvertPath::kSse2), int(ConvertPath::kAvx2)}, {480}, {270}})
    ->Unit(benchmark::kMicrosecond);

// The same conversion with interleaved chroma, for the hardware encoders.
void BM_ConvertToNv12(benchmark::State& state) {
  convert_frames<vn::encode::Nv12Layout>(state, vn::encode::convert_to_nv12);
}
BENCHMARK(BM_ConvertToNv12)
    ->ArgsProduct({{int(ConvertPath::kScalar), int(ConvertPath::kSse2), int(ConvertPath::kAvx2)}, {1920}, {1080}})
    ->Unit(benchmark::kMicrosecond);

// A moving gradient with a travelling block: desktop-like content.
void fill_frame(std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint32_t n) {
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = pixels.data() + (size_t{y} * width + x) * 4;
      const bool block = ((x + n * 8) / 64 + y / 64) % 5 == 0;
      p[0] = block ? 250 : uint8_t(x + n);
      p[1] = block ? 40 : uint8_t(y);
      p[2] = uint8_t((x ^ y) + n);
      p[3] = 255;
    }
  }
}

vn::encode::EncoderConfig bench_config(uint32_t width, uint32_t height) {
  vn::encode::EncoderConfig config;
  config.width = width;
  config.height = height;
  config.fps = 30;
  config.bitrate_bps = width >= 1920 ? 15000000 : 8000000;
  return config;
}

// One iteration: one of 8 desktop-like CPU frames of width x height through
// `encoder`, which is open at that size.
void encode_frames(benchmark::State& state, vn::encode::IVideoEncoder& encoder, uint32_t width, uint32_t height) {
  constexpr uint32_t kFrames = 8;
  std::vector<std::vector<uint8_t>> frames(kFrames, std::vector<uint8_t>(size_t{width} * height * 4));
  for (uint32_t i = 0; i < kFrames; ++i) fill_frame(frames[i], width, height, i);
  uint32_t n = 0;
  vn::encode::EncodedFrame out;
  for (auto _ : state) {
    vn::capture::CapturedFrame frame;
    frame.picture = {frames[n % kFrames].data(), width, height, width * 4, vn::capture::PixelOrder::kBgra};
    frame.frame_number = ++n;
    frame.timestamp_us = uint64_t{n} * 33333;
    frame.width = width;
    frame.height = height;
    frame.is_new = true;
    benchmark::DoNotOptimize(encoder.encode(frame, out));
  }
}

void BM_SoftwareEncode(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const auto height = static_cast<uint32_t>(state.range(1));
  vn::encode::SoftwareEncoder encoder;
  if (!encoder.initialize(vn::capture::DeviceHandle::cpu(), bench_config(width, height))) {
    state.SkipWithError("encoder did not open");
    return;
  }
  encode_frames(state, encoder, width, height);
}
BENCHMARK(BM_SoftwareEncode)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// The agent's own work around a hardware encode, with a fake AMF runtime that
// costs next to nothing: read-back (none for CPU frames), NV12 conversion,
// surface fill, submit, and the copy of a 64 KiB access unit out of the
// component's buffer.
void BM_AmfEncoderHostPath(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const auto height = static_cast<uint32_t>(state.range(1));
  auto amf = std::make_shared<vn::test::FakeAmf>();
  amf->record_planes = false;
  amf->output_padding = 64 * 1024;
  vn::encode::AmfEncoder encoder(std::make_unique<vn::test::FakeAmfRuntime>(amf));
  if (!encoder.initialize(vn::capture::DeviceHandle::cpu(), bench_config(width, height))) {
    state.SkipWithError("encoder did not open");
    return;
  }
  encode_frames(state, encoder, width, height);
}
BENCHMARK(BM_AmfEncoderHostPath)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
