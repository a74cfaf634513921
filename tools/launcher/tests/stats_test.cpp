#include <gtest/gtest.h>

#include "loss_meter.h"
#include "stream_stats.h"
#include "summary.h"

namespace vn::launcher {
namespace {

constexpr uint64_t kSettle = 100'000;

TEST(LauncherLossMeter, CountsMissingIndicesBelowTheHighestAndFramesNeverSeenApart) {
  LossMeter meter(kSettle);
  // Frame 1: N = 4, data 2 lost, repairs 4 and 5 arrived: 6 expected, 5 seen; rebuilt.
  for (uint32_t index : {0u, 1u, 3u, 4u, 5u, 5u}) meter.on_packet(1, index, 4, 1000);
  meter.on_complete(1);
  // Frame 2: whole. Frame 3: never seen. Frame 4: one packet of three; not rebuilt.
  meter.on_packet(2, 0, 2, 2000);
  meter.on_packet(2, 1, 2, 2000);
  meter.on_complete(2);
  meter.on_packet(4, 0, 3, 3000);

  EXPECT_EQ(meter.settle(3000 + kSettle - 1), 0u) << "frame 4 has not settled, frames 1 and 2 have";
  EXPECT_EQ(meter.totals().frames_closed, 2u);
  EXPECT_EQ(meter.settle(3000 + kSettle), 1u) << "frame 4 (frame 3 was never seen)";

  const LossMeter::Counts window = meter.take_window();
  // Frame 3 is no datagram expected: it may be a picture the encoder skipped.
  EXPECT_EQ(window.expected, 6u + 2u + 3u);
  EXPECT_EQ(window.received, 5u + 2u + 1u);
  EXPECT_EQ(window.frames_closed, 3u);
  EXPECT_EQ(window.frames_lost, 1u);
  EXPECT_EQ(window.frames_skipped, 1u);
  EXPECT_NEAR(window.loss_pct(), 100.0 * 3 / 11, 1e-9);

  // Late packets of closed frames change nothing; the next window starts empty.
  meter.on_packet(4, 1, 3, 200'000);
  meter.on_packet(2, 1, 2, 200'000);
  EXPECT_EQ(meter.settle(1'000'000), 0u);
  EXPECT_EQ(meter.take_window().expected, 0u);
  EXPECT_EQ(meter.totals().expected, 11u);
}

TEST(LauncherLossMeter, ClosesInIdOrderAndBoundsWhatItTracks) {
  LossMeter meter(kSettle, /*max_open=*/3);
  meter.on_packet(10, 0, 1, 0);
  meter.on_packet(11, 0, 1, 0);
  meter.on_packet(10, 0, 1, 90'000);  // frame 10 still active holds back 11
  EXPECT_EQ(meter.settle(150'000), 0u);
  EXPECT_EQ(meter.totals().frames_closed, 0u);
  EXPECT_EQ(meter.settle(190'000), 2u);  // neither completed
  EXPECT_EQ(meter.totals().frames_closed, 2u);

  // Beyond three open frames the oldest closes at once.
  for (uint32_t id = 20; id < 25; ++id) meter.on_packet(id, 0, 1, 200'000);
  EXPECT_EQ(meter.totals().frames_closed, 4u);
  EXPECT_EQ(meter.totals().frames_lost, 2u + 2u) << "10 and 11, 20 and 21 incomplete";
  EXPECT_EQ(meter.totals().frames_skipped, 8u);

  // At the end unsettled frames are forgotten, not counted as lost.
  meter.discard_open();
  EXPECT_EQ(meter.settle(10'000'000), 0u);
  EXPECT_EQ(meter.totals().frames_closed, 4u);
}

TEST(LauncherInterarrivalJitter, FollowsTheRunningEstimateOfTransitChanges) {
  InterarrivalJitter jitter;
  // Constant transit (clocks 5 s apart): no jitter.
  for (uint64_t i = 0; i < 5; ++i) jitter.add(i * 10'000, 5'000'000 + i * 10'000);
  EXPECT_DOUBLE_EQ(jitter.jitter_ms(), 0.0);
  // One frame 5 ms late: D = +5 ms, then D = -5 ms for the next on-time frame.
  jitter.add(50'000, 5'055'000);
  EXPECT_DOUBLE_EQ(jitter.jitter_ms(), 5.0 / 16);
  jitter.add(60'000, 5'060'000);
  EXPECT_DOUBLE_EQ(jitter.jitter_ms(), 5.0 / 16 + (5.0 - 5.0 / 16) / 16);
}

TEST(LauncherArrivalOffset, MeansOfTwoStreamsDifferWithoutTheClocksOffset) {
  ArrivalOffset audio, video;
  EXPECT_FALSE(audio.mean_ms());
  EXPECT_FALSE(offset_difference_ms(audio, video));
  // The receiver's clock is far behind the sender's: every difference is
  // negative and huge, only their spread matters.
  const uint64_t sender = 9'000'000'000'000, receiver = 1'000'000;
  for (uint64_t i = 0; i < 1000; ++i) {
    audio.add(sender + i * 10'000, receiver + i * 10'000 + 2'000 + (i % 2) * 1'000);  // 2 or 3 ms
    if (i % 4 == 0) video.add(sender + i * 10'000, receiver + i * 10'000 + 12'000);  // 12 ms
  }
  EXPECT_EQ(audio.count(), 1000u);
  EXPECT_EQ(video.count(), 250u);
  EXPECT_NEAR(*audio.mean_ms(), (double(receiver) - double(sender)) / 1000 + 2.5, 1e-6);
  EXPECT_NEAR(*offset_difference_ms(audio, video), 2.5 - 12.0, 1e-9);
  EXPECT_FALSE(offset_difference_ms(audio, ArrivalOffset{}));
}

TEST(LauncherLatencySamples, NearestRankPercentiles) {
  LatencySamples latency;
  EXPECT_FALSE(latency.percentile_ms(50));
  latency.add(7'500);
  EXPECT_EQ(latency.percentile_ms(50), 7.5);
  EXPECT_EQ(latency.percentile_ms(99), 7.5);

  LatencySamples hundred;
  for (uint64_t ms = 100; ms >= 1; --ms) hundred.add(ms * 1000);  // any order
  EXPECT_EQ(hundred.percentile_ms(50), 50.0);
  EXPECT_EQ(hundred.percentile_ms(99), 99.0);
  EXPECT_EQ(hundred.percentile_ms(100), 100.0);
  EXPECT_EQ(hundred.percentile_ms(0.5), 1.0);
  EXPECT_FALSE(hundred.percentile_ms(0));
}

TEST(LauncherLatencySamples, StaysRepresentativeBeyondItsCapacity) {
  LatencySamples latency(/*capacity=*/1000);
  for (uint64_t us = 0; us < 100'000; ++us) latency.add(us * 10);  // 0 .. 1000 ms
  EXPECT_EQ(latency.count(), 100'000u);
  EXPECT_NEAR(*latency.percentile_ms(50), 500.0, 50.0);
  EXPECT_NEAR(*latency.percentile_ms(99), 990.0, 20.0);
}

}  // namespace
}  // namespace vn::launcher

namespace vn::launcher {
namespace {

TEST(LauncherRecoverySecond, IsWhereTheHealthyRunToTheEndStarts) {
  const auto second = [](double fps, double broken_pct) {
    SecondFigures f;
    f.decoded_fps = fps;
    f.broken_pct = broken_pct;
    return f;
  };
  const SecondFigures good = second(30, 0);
  struct Case {
    const char* what;
    std::vector<SecondFigures> seconds;
    std::optional<size_t> expected;
  };
  const std::vector<Case> cases = {
      {"too short to tell", {good, good, good, good}, std::nullopt},
      {"healthy throughout", {good, good, good, good, good, good}, 0},
      {"broken, then healthy", {second(2, 80), second(10, 30), good, second(27, 5), good, good, good, good}, 2},
      {"slow, then healthy", {second(12, 0), second(20, 0), good, good, good, good, good}, 2},
      {"unhealthy at the end", {good, good, good, good, good, second(30, 20)}, std::nullopt},
      {"a relapse moves it", {good, good, second(5, 50), good, good, good, good, good}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(recovery_second(c.seconds), c.expected) << c.what;
}

}  // namespace
}  // namespace vn::launcher
