#include "rate_control.h"

#include <gtest/gtest.h>

#include <vector>

namespace vn::launcher {
namespace {

RateSample clean(double latency_ms = 20, double kbps = 4000) { return {0, latency_ms, kbps}; }
RateSample queued(double latency_ms, double kbps = 4000) { return {0, latency_ms, kbps}; }
RateSample lossy(double loss_pct, double kbps = 4000) { return {loss_pct, 20, kbps}; }

// Each step: a second's sample and the target asked for then (0: none).
struct Step {
  RateSample sample;
  uint32_t asked;
};

TEST(RateController, LowersOnPersistentTroubleHoldsThenCreepsBackUp) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"clean link: nothing", {{clean(), 0}, {clean(), 0}, {clean(), 0}, {clean(), 0}, {clean(), 0}, {clean(), 0}}},
      {"one bad second is not persistent", {{clean(), 0}, {lossy(15), 0}, {clean(), 0}, {queued(80), 0}, {clean(), 0}}},
      {"random loss is no congestion", {{lossy(4), 0}, {lossy(4), 0}, {lossy(4), 0}}},
      // 70 % of 8000 is 5600, 85 % of the 4000 that arrive is 3400.
      {"broken frames twice: down to what fits", {{clean(), 0}, {lossy(12), 0}, {lossy(12), 3400}}},
      // The baseline is the lowest latency seen: 20 ms; 55 ms is 35 ms of queue.
      {"queueing twice", {{clean(), 0}, {queued(55, 9000), 0}, {queued(55, 9000), 5600}}},
      // After a change, two seconds of hold; then the trouble counts again.
      {"hold after a decrease",
       {{lossy(30), 0}, {lossy(30), 3400}, {lossy(30), 0}, {lossy(30), 0}, {lossy(30, 3000), 2380}}},
      // Five clean seconds raise by 10 % (at least 100 kbit/s).
      {"creeps back up",
       {{lossy(30), 0},
        {lossy(30), 3400},
        {clean(), 0},
        {clean(), 0},
        {clean(), 0},
        {clean(), 0},
        {clean(), 3740},
        {clean(), 0}}},
      {"never below the floor", {{lossy(50, 100), 0}, {lossy(50, 100), 500}, {lossy(50, 100), 0}}},
  };
  for (const Case& c : cases) {
    RateController control(8000);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(control.on_second(c.steps[i].sample), c.steps[i].asked) << c.name << ", second " << i + 1;
    }
  }
}

TEST(RateController, NeverAboveTheCeilingAndCountsItsChanges) {
  RateController control(1000);
  control.on_second(lossy(50, 1000));
  EXPECT_EQ(control.on_second(lossy(50, 1000)), 700u);
  uint32_t last = 0;
  for (int i = 0; i < 40; ++i) {
    if (const uint32_t asked = control.on_second(clean(20, 700)); asked != 0) last = asked;
  }
  EXPECT_EQ(last, 1000u);
  EXPECT_EQ(control.target_kbps(), 1000u);
  EXPECT_EQ(control.decreases(), 1u);
  EXPECT_EQ(control.increases(), 3u);  // 800, 900, 1000
  EXPECT_EQ(control.last_decrease_second(), 2u);
}

}  // namespace
}  // namespace vn::launcher
