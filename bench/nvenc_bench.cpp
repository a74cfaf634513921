// The agent's own work around an NVENC encode, with a fake driver that costs
// nothing: copying the captured 1080p picture into the input buffer, the
// picture's parameters and calls, and copying the locked bitstream out.
#include <benchmark/benchmark.h>

#include "encode/nvenc_encoder.h"
#include "support/fake_nvenc.h"
#include "support/test_frames.h"

namespace {

void BM_NvencAgentWorkPerFrame(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const auto height = static_cast<uint32_t>(state.range(1));
  vn::test::FakeNvenc fake;
  fake.payload_bytes = 60000;  // about a 1080p P-picture at 30 Mbit/s and 60 fps
  auto source = vn::test::TestFrameSource::Create();
  vn::encode::NvencEncoder encoder(fake.runtime(), fake.device());
  vn::encode::EncoderConfig config;
  config.width = width;
  config.height = height;
  if (!encoder.initialize(source->device(), config)) {
    state.SkipWithError("the encoder did not open on the fake driver");
    return;
  }
  vn::capture::CapturedFrame frame;
  if (!source->make_frame(vn::test::test_pattern(width, height, 1), 1, frame)) {
    state.SkipWithError("no test frame");
    return;
  }
  vn::encode::EncodedFrame out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encoder.encode(frame, out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(width) * height * 4);
}
BENCHMARK(BM_NvencAgentWorkPerFrame)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

}  // namespace
