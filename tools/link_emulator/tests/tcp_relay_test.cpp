#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "relay_test_support.h"
#include "tcp_relay.h"

namespace vn::link_emulator {
namespace {

using asio::ip::tcp;
using Bytes = std::vector<uint8_t>;

tcp::endpoint tcp_loopback(uint16_t port) { return tcp::endpoint(asio::ip::address_v4::loopback(), port); }

// Everything `socket` reads until the peer's end of stream (or an error).
Bytes read_to_end(tcp::socket& socket) {
  Bytes all;
  std::vector<uint8_t> chunk(4096);
  for (;;) {
    asio::error_code error;
    const size_t size = socket.read_some(asio::buffer(chunk), error);
    all.insert(all.end(), chunk.begin(), chunk.begin() + size);
    if (error) return all;
  }
}

// A server on a free loopback port that echoes one connection until its end
// of stream, then closes it.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_, tcp_loopback(0)) {
    thread_ = std::thread([this] {
      tcp::socket socket(io_);
      asio::error_code error;
      acceptor_.accept(socket, error);
      if (error) return;
      std::vector<uint8_t> chunk(1000);
      for (;;) {
        const size_t size = socket.read_some(asio::buffer(chunk), error);
        if (error) break;
        asio::write(socket, asio::buffer(chunk.data(), size), error);
        if (error) break;
      }
      socket.close(error);
    });
  }
  ~EchoServer() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(TcpRelay, StreamCrossesIntactInOrderAndEndsFollowBothWays) {
  EchoServer server;
  // Jitter on both ways, which must not reorder a byte stream.
  const LinkProfile profile{"test", {.delay_ms = 12, .jitter_ms = 3}, {.delay_ms = 10, .jitter_ms = 3}};
  TcpRelay relay(profile, 1);
  ASSERT_TRUE(relay.open({{.target_port = server.port()}}));

  std::mt19937 random(11);
  Bytes sent(48 * 1024);
  for (uint8_t& b : sent) b = static_cast<uint8_t>(random());

  asio::io_context io;
  tcp::socket client(io);
  client.connect(tcp_loopback(relay.listen_port(0)));
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    // Many small writes, so the relay delays many pieces with their own jitter.
    for (size_t at = 0; at < sent.size(); at += 331) {
      asio::write(client, asio::buffer(sent.data() + at, std::min<size_t>(331, sent.size() - at)));
    }
    client.shutdown(tcp::socket::shutdown_send);  // the server sees its end of stream and closes
  });
  uint8_t first = 0;
  asio::read(client, asio::buffer(&first, 1));
  // A round trip takes at least the two one-way delays, less their jitter.
  EXPECT_GE(test::ms_since(start), (10 - 3) + (12 - 3));
  Bytes echoed = read_to_end(client);  // ends once the server's close came through
  writer.join();
  echoed.insert(echoed.begin(), first);
  EXPECT_EQ(echoed, sent);

  ASSERT_TRUE(test::wait_until([&] { return relay.stats()[0].open_connections == 0; }));
  const TcpMappingStats stats = relay.stats()[0];
  EXPECT_EQ(stats.accepted, 1u);
  EXPECT_EQ(stats.up.bytes_passed, sent.size());
  EXPECT_EQ(stats.down.bytes_passed, sent.size());
  EXPECT_EQ(stats.up.dropped() + stats.down.dropped(), 0u);
}

TEST(TcpRelay, TargetThatRefusesClosesTheLauncherSide) {
  uint16_t closed_port = 0;
  {
    asio::io_context io;
    tcp::acceptor probe(io, tcp_loopback(0));
    closed_port = probe.local_endpoint().port();
  }  // nothing listens there any more
  TcpRelay relay(LinkProfile{"test", {.delay_ms = 1}, {.delay_ms = 1}}, 1);
  ASSERT_TRUE(relay.open({{.target_port = closed_port}}));

  asio::io_context io;
  tcp::socket client(io);
  client.connect(tcp_loopback(relay.listen_port(0)));
  EXPECT_TRUE(read_to_end(client).empty());
  EXPECT_TRUE(test::wait_until([&] {
    const TcpMappingStats stats = relay.stats()[0];
    return stats.connect_failures == 1 && stats.open_connections == 0;
  }));
  relay.close();
  relay.close();
}

}  // namespace
}  // namespace vn::link_emulator
