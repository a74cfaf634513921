/*
 * Checks LatestFrame's single-slot rules. Only the newest put survives, and put signals a wake
 * only into an empty slot. Buffers swapped back by take() never leak old bytes. A concurrent
 * producer and consumer see whole pictures in increasing order.
 */
#include "latest_frame.h"

#include <gtest/gtest.h>

#include <thread>

namespace vn::viewer {
namespace {

// A w x h I420 picture whose every byte is `fill`.
launcher::DecodedPicture picture(uint32_t w, uint32_t h, uint8_t fill) {
  // I420 size is full-size luma plus two chroma planes of half size rounded up. A 5x3 picture
  // gives 15 + 2*(3*2) = 27 bytes.
  const size_t chroma = size_t{(w + 1) / 2} * ((h + 1) / 2);
  return {w, h, std::vector<uint8_t>(size_t{w} * h + 2 * chroma, fill)};
}

TEST(ViewerLatestFrame, KeepsOnlyTheNewestAndWakesOncePerTake) {
  LatestFrame slot;
  Frame out;
  out.frame_number = 99;
  EXPECT_FALSE(slot.take(out));
  EXPECT_EQ(out.frame_number, 99u) << "untouched when empty";

  EXPECT_TRUE(slot.put(picture(64, 32, 1), 1, 1000)) << "empty slot: wake the consumer";
  EXPECT_FALSE(slot.put(picture(64, 32, 2), 2, 2000)) << "already waiting: no second wake";
  EXPECT_EQ(slot.replaced(), 1u);
  ASSERT_TRUE(slot.take(out));
  EXPECT_EQ(out.frame_number, 2u);
  EXPECT_EQ(out.capture_us, 2000u);
  EXPECT_EQ(out.picture.i420.front(), 2);
  EXPECT_FALSE(slot.take(out));

  // The buffers handed back by take() hold the older, larger picture: the
  // next one must not keep any of it.
  EXPECT_TRUE(slot.put(picture(5, 3, 7), 3, 0));
  ASSERT_TRUE(slot.take(out));
  EXPECT_EQ(out.picture.width, 5u);
  EXPECT_EQ(out.picture.height, 3u);
  EXPECT_EQ(out.picture.i420, picture(5, 3, 7).i420);
  // Back to a larger size: the recycled, smaller buffer must grow to hold the whole 64x32 picture.
  EXPECT_TRUE(slot.put(picture(64, 32, 9), 4, 0));
  ASSERT_TRUE(slot.take(out));
  EXPECT_EQ(out.picture.i420, picture(64, 32, 9).i420);
}

TEST(ViewerLatestFrame, ConsumerOnAnotherThreadSeesWholeFramesInOrder) {
  LatestFrame slot;
  constexpr uint32_t kFrames = 3000;
  std::thread producer([&slot] {
    for (uint32_t n = 1; n <= kFrames; ++n) slot.put(picture(32, 16, static_cast<uint8_t>(n)), n, n);
  });
  Frame out;
  uint32_t last = 0;
  uint64_t taken = 0;
  while (last < kFrames) {
    if (!slot.take(out)) {
      std::this_thread::yield();
      continue;
    }
    ++taken;
    ASSERT_GT(out.frame_number, last);
    last = out.frame_number;
    ASSERT_EQ(out.capture_us, last);
    // Every byte equals the frame number, so a picture mixing bytes from two puts fails here.
    for (uint8_t byte : out.picture.i420) ASSERT_EQ(byte, static_cast<uint8_t>(last)) << "a torn picture";
  }
  producer.join();
  // Each put was either taken or counted as replaced; none is lost or counted twice.
  EXPECT_EQ(taken + slot.replaced(), kFrames);
}

}  // namespace
}  // namespace vn::viewer
