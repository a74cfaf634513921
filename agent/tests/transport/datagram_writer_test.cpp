/*
 * Tests the datagram writer. segment_run_length decides how many leading datagrams form one
 * segmented run, and a table checks it. A writer made for a real loopback socket takes a mixed
 * list, and every datagram must arrive byte for byte and in order. A destination the socket cannot
 * reach must come back as refused, with an error text. views_of builds owned payloads and views
 * that point into them.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <vector>

#include "network/transport/datagram_writer.h"
#include "transport/udp_test_support.h"

namespace vn::network {
namespace {

// The returned views point into storage, so storage must outlive them and must not be changed
// while they are in use.
std::vector<DatagramView> views_of(const std::vector<size_t>& sizes, std::vector<std::vector<uint8_t>>& storage) {
  storage.clear();
  std::vector<DatagramView> views;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // The fill byte is i * 7 + 1, which differs for every index below 256 because 7 is odd; a
    // swapped or reordered datagram then fails the byte comparison.
    storage.emplace_back(sizes[i], static_cast<uint8_t>(i * 7 + 1));
  }
  // The views are taken only after storage is fully built, so growing the outer vector cannot
  // leave a view pointing into a moved buffer.
  for (const auto& bytes : storage) views.push_back({bytes.data(), bytes.size()});
  return views;
}

TEST(DatagramWriter, SegmentRunsAreEqualSizesEndedByOneShorterWithinTheLimits) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    size_t run;
  };
  // A run continues while sizes stay equal and ends at the first shorter one, which belongs to it:
  // 1200, 1200, 700 gives 3. A larger datagram after the first ends the run at 1, and 70 small or
  // 60 full-size datagrams stop at the segment and byte caps.
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"one", {1200}, 1},
      {"equal", {1200, 1200, 1200}, 3},
      {"shorter last", {1200, 1200, 700, 1200}, 3},
      {"larger second", {700, 1200}, 1},
      {"segment cap", std::vector<size_t>(70, 100), kMaxSegmentsPerSend},
      {"byte cap", std::vector<size_t>(60, 1200), kMaxSegmentedBytes / 1200},
      {"oversized alone", {70000, 100}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<uint8_t>> storage;
    const auto views = views_of(c.sizes, storage);
    EXPECT_EQ(segment_run_length(views), c.run) << c.name;
  }
}

// The system's writer on loopback: runs of equal datagrams (which the
// offload, where there is one, sends as one buffer), shorter ends, lone
// datagrams and more than one call's worth all arrive as the datagrams they
// were, in order.
TEST(DatagramWriter, EveryDatagramArrivesWholeAndInOrder) {
  test::UdpTestPeer receiver;
  asio::io_context io;
  // Port 0 lets the system pick one; the writer gets only the native handle, so this asio socket
  // keeps ownership and must outlive the writer.
  asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  socket.non_blocking(true);
  auto writer = DatagramWriter::Create(static_cast<uintptr_t>(socket.native_handle()));
  ASSERT_NE(writer, nullptr);
  const asio::ip::udp::endpoint destination(asio::ip::address_v4::loopback(), receiver.port());

  // 76 datagrams: 70 of 500, more than one call can take; a shorter 300 that ends that run; a lone
  // 1000; then three 200s ended by a 22.
  std::vector<size_t> sizes(70, 500);
  sizes.push_back(300);
  sizes.push_back(1000);
  sizes.insert(sizes.end(), {200, 200, 200, 22});
  std::vector<std::vector<uint8_t>> storage;
  const auto views = views_of(sizes, storage);

  size_t offset = 0;
  int calls = 0;
  // Each call is offered only the datagrams not yet accepted; the cap of 1000 calls ends the loop
  // if the writer keeps accepting none.
  while (offset < views.size() && calls < 1000) {
    ++calls;
    const DatagramWriteResult result =
        writer->write(std::span<const DatagramView>(views).subspan(offset), destination.data(), destination.size());
    ASSERT_EQ(result.refused, 0u) << result.error << " (" << writer->method() << ")";
    offset += result.accepted;
  }
  ASSERT_EQ(offset, views.size()) << writer->method();
  // Receiving in storage order and comparing whole buffers checks both the datagram boundaries and
  // the order.
  for (size_t i = 0; i < storage.size(); ++i) {
    const auto received = receiver.receive();
    ASSERT_TRUE(received.has_value()) << "datagram " << i << " (" << writer->method() << ")";
    EXPECT_EQ(*received, storage[i]) << "datagram " << i << " (" << writer->method() << ")";
  }
}

TEST(DatagramWriter, AnUnreachableDestinationRefusesTheDatagramWithTheReason) {
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::v4());
  socket.non_blocking(true);
  auto writer = DatagramWriter::Create(static_cast<uintptr_t>(socket.native_handle()));
  // An IPv6 address cannot be reached from an IPv4 socket.
  const asio::ip::udp::endpoint destination(asio::ip::make_address("::1"), 9);
  std::vector<std::vector<uint8_t>> storage;
  const auto views = views_of({100, 100, 100}, storage);
  const DatagramWriteResult result = writer->write(views, destination.data(), destination.size());
  // Nothing is accepted, at least one datagram is refused, would_block stays false and an error
  // text is given.
  EXPECT_EQ(result.accepted, 0u);
  EXPECT_GE(result.refused, 1u);
  EXPECT_FALSE(result.would_block);
  EXPECT_FALSE(result.error.empty());
}

}  // namespace
}  // namespace vn::network
