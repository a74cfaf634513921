/*
 * Checks LinkShaper, which decides for each offered packet whether it is dropped and when it is
 * delivered, against its loss, jitter, reorder and rate-cap model. Each test builds a shaper from
 * a LinkDirection and a seed, then calls offer(now_us, bytes) with increasing times. It reads the
 * ShapeResult (drop cause, deliver_at_us, queue_delay_us) and the running ShaperCounters.
 * Statistical cases run up to 200 000 packets and allow 15 % error, while the cap tests use exact
 * microsecond arithmetic.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "link_profile.h"
#include "link_shaper.h"

namespace vn::link_emulator {
namespace {

// Random and burst drops belong to the loss model; queue-full drops from the rate cap are not
// counted as loss here.
bool is_loss(DropCause cause) { return cause == DropCause::kRandom || cause == DropCause::kBurst; }

TEST(LinkShaper, LossRateAndBurstLengthFollowTheModel) {
  struct Case {
    double loss_percent;
    double mean_burst;
  };
  const Case cases[] = {{0.2, 1}, {0.5, 3}, {2, 5}, {10, 1}, {25, 2}, {50, 8}};
  constexpr int kPackets = 200'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.loss_percent << " % in bursts of " << c.mean_burst);
    LinkShaper shaper({.loss_percent = c.loss_percent, .mean_burst = c.mean_burst}, 7);
    uint64_t losses = 0;
    uint64_t runs = 0;
    bool in_run = false;
    for (int i = 0; i < kPackets; ++i) {
      // Packets are offered 500 us apart.
      const bool lost = is_loss(shaper.offer(static_cast<uint64_t>(i) * 500, 1200).drop);
      losses += lost;
      // A run starts at a lost packet that follows a passed one, so losses / runs is the measured
      // mean burst length.
      runs += lost && !in_run;
      in_run = lost;
    }
    const double rate = static_cast<double>(losses) / kPackets;
    const double loss = c.loss_percent / 100;
    EXPECT_NEAR(rate, loss, 0.15 * loss);
    // Independent losses still come in runs: geometric, of mean 1 / (1 - loss).
    const double expected_run = c.mean_burst > 1 ? c.mean_burst : 1.0 / (1.0 - loss);
    ASSERT_GT(runs, 0u);
    EXPECT_NEAR(static_cast<double>(losses) / runs, expected_run, 0.15 * expected_run);
    // One cause per model.
    const ShaperCounters& counters = shaper.counters();
    // A burst model must count every loss as dropped_burst, and an independent model must count
    // every loss as dropped_random.
    EXPECT_EQ(c.mean_burst > 1 ? counters.dropped_burst : counters.dropped_random, losses);
    EXPECT_EQ(counters.dropped(), losses);
    // No other drop cause may occur, so passed plus losses must account for every offer.
    EXPECT_EQ(counters.passed + losses, static_cast<uint64_t>(kPackets));
  }
}

// 0 % and 100 % loss must be exact, not approximate, for both the independent model (burst 1) and
// the bursty model (burst 4).
TEST(LinkShaper, NoLossAndTotalLossAreExact) {
  for (const double burst : {1.0, 4.0}) {
    LinkShaper none({.loss_percent = 0, .mean_burst = burst}, 1);
    LinkShaper all({.loss_percent = 100, .mean_burst = burst}, 1);
    for (int i = 0; i < 10'000; ++i) {
      EXPECT_TRUE(none.offer(i, 100).passed());
      EXPECT_FALSE(all.offer(i, 100).passed());
    }
    EXPECT_EQ(none.counters().passed, 10'000u);
    EXPECT_EQ(all.counters().dropped(), 10'000u);
  }
}

// A link whose trouble passes, and comes back: from set_loss() on the new
// rate holds, in the middle of a burst too.
TEST(LinkShaper, LossCanStopAndResumeMidStream) {
  LinkShaper shaper({.delay_ms = 5, .loss_percent = 30, .mean_burst = 4}, 9);
  // At 30 % loss in bursts of 4, 1000 packets give well over 100 burst drops before the change.
  for (int i = 0; i < 1000; ++i) shaper.offer(i, 100);
  EXPECT_GT(shaper.counters().dropped_burst, 100u);
  // Loss is cut mid-stream, possibly inside a burst. None of the next 10 000 packets may drop, and
  // the delay set at construction must stay.
  shaper.set_loss(0, 1);
  const uint64_t dropped = shaper.counters().dropped();
  for (int i = 1000; i < 11'000; ++i) EXPECT_TRUE(shaper.offer(i, 100).passed());
  EXPECT_EQ(shaper.counters().dropped(), dropped);
  EXPECT_EQ(shaper.direction().delay_ms, 5);
  // Raising loss to 100 % takes effect on the very next offer.
  shaper.set_loss(100, 1);
  EXPECT_FALSE(shaper.offer(11'000, 100).passed());
}

TEST(LinkShaper, JitterStaysInItsRangeAndReordersOnlyWhenAllowed) {
  struct Case {
    double delay_ms;
    double jitter_ms;
  };
  const Case cases[] = {{40, 15}, {3, 5}, {0.5, 0}};
  for (const Case& c : cases) {
    for (const bool reorder : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.delay_ms << " +- " << c.jitter_ms << " ms, reorder " << reorder);
      LinkShaper shaper({.delay_ms = c.delay_ms, .jitter_ms = c.jitter_ms, .reorder = reorder}, 3);
      // These are the bounds of the uniform delay: 40 ± 15 ms gives 25 000..55 001 us, and 3 ± 5
      // ms clamps the low end at 0.
      const double lowest_us = std::max(0.0, c.delay_ms - c.jitter_ms) * 1000;
      const double highest_us = (c.delay_ms + c.jitter_ms) * 1000 + 1;  // + rounding up to the microsecond
      uint64_t previous = 0;
      uint64_t inversions = 0;
      for (uint64_t now = 0; now < 10'000'000; now += 500) {
        const ShapeResult result = shaper.offer(now, 1200);
        ASSERT_TRUE(result.passed());
        const double delay = static_cast<double>(result.deliver_at_us - now);
        ASSERT_GE(delay, lowest_us);
        ASSERT_LE(delay, highest_us);
        // An inversion is a packet due before one offered earlier; previous holds the latest
        // delivery time seen so far.
        inversions += result.deliver_at_us < previous;
        previous = std::max(previous, result.deliver_at_us);
      }
      if (!reorder || c.jitter_ms == 0) {
        EXPECT_EQ(inversions, 0u);
      } else {
        EXPECT_GT(inversions, 0u);
        // Uniform jitter around the delay (clamped at 0 when it is larger).
        if (c.jitter_ms <= c.delay_ms) {
          // The mean is expected at the nominal delay, within 0.2 ms, only when the clamp at 0
          // cannot apply.
          EXPECT_NEAR(shaper.counters().mean_delay_ms(), c.delay_ms, 0.2);
        }
      }
    }
  }
}

TEST(LinkShaper, SenderAboveTheCapQueuesUpToTheBoundThenLosesTheTail) {
  // 1200-byte packets take 800 us at 12 Mbit/s; offered every 400 us (24 Mbit/s) for 2 s.
  LinkShaper shaper({.rate_mbit = 12, .queue_ms = 100}, 1);
  uint64_t last_queue_delay = 0;
  int first_drop = -1;
  constexpr int kPackets = 5000;
  for (int i = 0; i < kPackets; ++i) {
    const uint64_t now = static_cast<uint64_t>(i) * 400;
    const ShapeResult result = shaper.offer(now, 1200);
    if (!result.passed()) {
      EXPECT_EQ(result.drop, DropCause::kQueueFull);
      if (first_drop < 0) first_drop = i;
      continue;
    }
    // A passed packet leaves after its queue wait plus 800 us of serialisation; no delay is set,
    // so nothing else is added.
    EXPECT_EQ(result.deliver_at_us, now + result.queue_delay_us + 800);
    EXPECT_LE(result.queue_delay_us, 100'000u);
    if (first_drop < 0) {
      EXPECT_GE(result.queue_delay_us, last_queue_delay);  // the queue only grows until it is full
      last_queue_delay = result.queue_delay_us;
    }
  }
  // Full after 100 ms / 400 us of growth per packet = 250 packets.
  EXPECT_EQ(first_drop, 251);
  const ShaperCounters& counters = shaper.counters();
  EXPECT_GE(counters.max_queue_delay_us, 99'000u);
  EXPECT_LE(counters.max_queue_delay_us, 100'000u);
  // What passed is what the cap carries in the 2 s plus the 100 ms queue.
  EXPECT_NEAR(static_cast<double>(counters.passed), 2.1 / 0.0008, 5);
  EXPECT_EQ(counters.passed + counters.dropped_queue_full, static_cast<uint64_t>(kPackets));
}

TEST(LinkShaper, SenderAtOrBelowTheCapNeverQueues) {
  // Intervals of 1600 and 1000 us stay below the 12 Mbit/s cap, and 800 us matches it exactly.
  // Each packet therefore finds the link free and never waits in the queue.
  for (const uint64_t interval_us : {1600, 1000, 800}) {
    SCOPED_TRACE(interval_us);
    LinkShaper shaper({.delay_ms = 30, .rate_mbit = 12, .queue_ms = 50}, 1);
    for (uint64_t now = 0; now < 2'000'000; now += interval_us) {
      const ShapeResult result = shaper.offer(now, 1200);
      ASSERT_TRUE(result.passed());
      EXPECT_EQ(result.deliver_at_us, now + 800 + 30'000);  // serialisation, then the path
    }
    EXPECT_EQ(shaper.counters().queued, 0u);
    EXPECT_EQ(shaper.counters().max_queue_delay_us, 0u);
  }
}

TEST(LinkShaper, ProfilesWithoutLossPassEverythingBelowTheirCap) {
  // Neither lan nor congested has loss, and 9.6 Mbit/s stays below congested's 25 Mbit/s cap.
  for (const char* name : {"lan", "congested"}) {
    SCOPED_TRACE(name);
    const LinkProfile profile = *find_link_profile(name);
    for (const LinkDirection& direction : {profile.down, profile.up}) {
      LinkShaper shaper(direction, 9);
      for (uint64_t now = 0; now < 10'000'000; now += 1000) {  // 1200 bytes a millisecond: 9.6 Mbit/s
        const ShapeResult result = shaper.offer(now, 1200);
        ASSERT_TRUE(result.passed());
        // Neither profile sets jitter, so no packet may arrive before the base delay.
        EXPECT_GE(result.deliver_at_us, now + static_cast<uint64_t>(direction.delay_ms * 1000));
      }
      EXPECT_EQ(shaper.counters().dropped(), 0u);
      EXPECT_EQ(shaper.counters().bytes_passed, 10'000u * 1200);
    }
  }
}

}  // namespace
}  // namespace vn::link_emulator
