#include <gtest/gtest.h>

#include "network/transport/send_pacer.h"

namespace vn::network {
namespace {

TEST(SendPacer, OffLetsEverythingGo) {
  SendPacer pacer;
  EXPECT_FALSE(pacer.enabled());
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(pacer.may_send(0));
    pacer.consume(1'000'000);
  }
  EXPECT_EQ(pacer.wait_us(0), 0u);
  pacer.set_rate(1000, 10'000);
  pacer.set_rate(0, 10'000);  // off again
  EXPECT_TRUE(pacer.may_send(0));
  EXPECT_EQ(pacer.wait_us(0), 0u);
}

// 1 MB/s with a 10 KB burst: the burst goes at once (the last datagram into
// debt), then the sender waits for the resume step and goes on at the rate.
TEST(SendPacer, ABurstGoesAtOnceThenTheRateHolds) {
  SendPacer pacer;
  pacer.set_rate(1'000'000, 10'000);
  uint64_t sent = 0;
  while (pacer.may_send(0)) {
    pacer.consume(1200);
    sent += 1200;
  }
  EXPECT_EQ(sent, 9 * 1200u);  // 10,800: the ninth datagram ran 800 bytes into debt
  // Debt of 800 plus the resume step of 4800 bytes at 1 byte/us.
  EXPECT_EQ(pacer.wait_us(0), 800u + SendPacer::kResumeBytes);
  EXPECT_FALSE(pacer.may_send(799));
  EXPECT_TRUE(pacer.may_send(801));

  // Over a long stretch the average is the rate, whatever the burst.
  uint64_t now = 801;
  uint64_t bytes = 0;
  for (int round = 0; round < 10'000; ++round) {
    now += pacer.wait_us(now);
    while (pacer.may_send(now)) {
      pacer.consume(1200);
      bytes += 1200;
    }
  }
  const double rate = static_cast<double>(bytes) / static_cast<double>(now - 801) * 1e6;
  EXPECT_NEAR(rate, 1'000'000, 15'000);
}

TEST(SendPacer, CreditIsCappedAtTheBurstAndKeptAcrossRateChanges) {
  SendPacer pacer;
  pacer.set_rate(1'000'000, 20'000);
  EXPECT_EQ(pacer.credit_bytes(), 20'000u);  // starts full
  EXPECT_TRUE(pacer.may_send(0));            // the first call starts the clock
  pacer.consume(15'000);
  EXPECT_TRUE(pacer.may_send(1'000'000));  // a second idle refills only to the burst
  EXPECT_EQ(pacer.credit_bytes(), 20'000u);
  pacer.set_rate(500'000, 8'000);  // a smaller burst cuts the credit
  EXPECT_EQ(pacer.credit_bytes(), 8'000u);
  pacer.consume(8'000);
  pacer.set_rate(2'000'000, 30'000);  // a rate change keeps the (empty) credit
  EXPECT_EQ(pacer.credit_bytes(), 0u);
  EXPECT_FALSE(pacer.may_send(1'000'000));
  EXPECT_TRUE(pacer.may_send(1'000'001));
  pacer.set_rate(1'000'000, 100);  // a tiny burst is raised to the resume step
  EXPECT_EQ(pacer.burst(), SendPacer::kResumeBytes);
  // A clock that goes backwards adds nothing.
  EXPECT_EQ(pacer.credit_bytes(), 2u);
  pacer.consume(2);
  EXPECT_FALSE(pacer.may_send(5));
}

}  // namespace
}  // namespace vn::network
