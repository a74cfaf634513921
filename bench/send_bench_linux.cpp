// vn_send_bench: how fast the agent puts video on the wire, printed as
// figures (not a pass/fail test).
//
// 1. Datagrams per second of 1184 bytes to a loopback socket that is not
//    read (the kernel drops what does not fit, which costs the sender
//    nothing extra): a bare sendmmsg loop, a bare loop with UDP segmentation
//    offload, and the UdpSender on one I/O thread fed runs of 32 datagrams
//    the way the frame loop feeds it (each datagram a fresh buffer); the
//    sender's rate against the bare loop's is printed as a ratio.
// 2. Whole frames through the real FrameLoop (a fake capturer and encoder,
//    the packetizer at 10 % repair, ChaCha20-Poly1305, the UdpSender on two
//    I/O threads): per frame from the encoder's return until the loop has
//    handed its last datagram over, and until the sender has handed it to
//    the kernel, for 400 KB key frames and 60 KB frames.
//
// Usage: vn_send_bench [--seconds N]   (each measurement; default 2)
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sodium.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/session/frame_loop.h"
#include "core/session/session_control.h"
#include "handed_log.h"
#include "network/transport/encryption.h"
#include "network/transport/erasure_code.h"
#include "network/transport/packetizer.h"
#include "network/transport/udp_sender.h"
#include "session/samples.h"
#include "support/fake_capturer.h"
#include "support/fake_encoder.h"
#include "support/io_threads.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace {

using asio::ip::udp;
using vn::now_us;

constexpr size_t kDatagramSize = 1184;  // 22-byte header + 1162 bytes
constexpr size_t kRun = 32;             // datagrams per hand-over, as the frame loop does

double seconds_since(uint64_t start_us) { return static_cast<double>(now_us() - start_us) / 1e6; }

// A loopback socket nobody reads.
struct Sink {
  asio::io_context io;
  udp::socket socket{io, udp::endpoint(asio::ip::address_v4::loopback(), 0)};
  udp::endpoint endpoint() const { return socket.local_endpoint(); }
};

double bare_sendmmsg(const udp::endpoint& target, double seconds, bool segmented) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int buffer = 65536;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  constexpr size_t kBatch = 64;
  static std::array<std::array<uint8_t, kDatagramSize>, kBatch> data{};
  std::array<iovec, kBatch> vectors{};
  std::array<mmsghdr, kBatch> headers{};
  for (size_t i = 0; i < kBatch; ++i) vectors[i] = {data[i].data(), kDatagramSize};
  // Segmented: one message of as many datagrams as 64 KB holds.
  const size_t per_message = segmented ? 65000 / kDatagramSize : 1;
  const size_t messages = segmented ? 1 : kBatch;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  for (size_t m = 0; m < messages; ++m) {
    msghdr& h = headers[m].msg_hdr;
    h.msg_name = const_cast<void*>(static_cast<const void*>(target.data()));
    h.msg_namelen = static_cast<socklen_t>(target.size());
    h.msg_iov = &vectors[m * per_message];
    h.msg_iovlen = per_message;
    if (segmented) {
      h.msg_control = control;
      h.msg_controllen = sizeof(control);
      cmsghdr* c = CMSG_FIRSTHDR(&h);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const uint16_t size = kDatagramSize;
      std::memcpy(CMSG_DATA(c), &size, sizeof(size));
    }
  }
  uint64_t sent = 0;
  const uint64_t start = now_us();
  while (seconds_since(start) < seconds) {
    const int n = ::sendmmsg(fd, headers.data(), static_cast<unsigned>(messages), 0);
    if (n > 0) sent += static_cast<uint64_t>(n) * per_message;
  }
  const double rate = static_cast<double>(sent) / seconds_since(start);
  ::close(fd);
  return rate;
}

double sender_rate(const udp::endpoint& target, double seconds) {
  vn::test::IoThreads io(1);
  vn::network::UdpSender sender(io.io(), "127.0.0.1", target.port(), 0);
  if (!sender.open()) return 0.0;
  const std::vector<uint8_t> datagram(kDatagramSize, 0xA5);
  std::vector<vn::network::Datagram> run;
  uint64_t queued = 0;
  const uint64_t start = now_us();
  while (seconds_since(start) < seconds) {
    for (size_t i = 0; i < kRun; ++i) run.emplace_back(datagram);
    sender.enqueue_datagrams(run);
    queued += kRun;
    // Keep at most a few runs ahead, as a frame does, so nothing overflows.
    while (queued - sender.packets_sent() - sender.send_errors() > 4 * kRun) std::this_thread::yield();
  }
  while (sender.packets_sent() + sender.send_errors() < queued) std::this_thread::yield();
  const double rate = static_cast<double>(sender.packets_sent()) / seconds_since(start);
  if (sender.send_errors() != 0) {
    std::printf("  (sender: %llu send errors)\n", static_cast<unsigned long long>(sender.send_errors()));
  }
  return rate;
}

// The fake encoder with the time each picture came out.
class StampedEncoder final : public vn::encode::IVideoEncoder {
 public:
  StampedEncoder(size_t bytes, bool key_frames) : key_frames_(key_frames) { inner_.frame_bytes = bytes; }
  bool initialize(const vn::capture::DeviceHandle& d, const vn::encode::EncoderConfig& c) override {
    return inner_.initialize(d, c);
  }
  bool encode(const vn::capture::CapturedFrame& frame, vn::encode::EncodedFrame& out) override {
    if (key_frames_) inner_.request_idr();
    const bool ok = inner_.encode(frame, out);
    if (ok) encoded_us.push_back(now_us());
    return ok;
  }
  void request_idr() override { inner_.request_idr(); }
  void reconfigure_bitrate(uint32_t b) override { inner_.reconfigure_bitrate(b); }
  bool reconfigure_resolution(uint32_t w, uint32_t h) override { return inner_.reconfigure_resolution(w, h); }
  vn::encode::EncoderInfo info() const override { return inner_.info(); }
  void shutdown() override { inner_.shutdown(); }

  std::vector<uint64_t> encoded_us;

 private:
  vn::test::FakeEncoder inner_;
  bool key_frames_;
};

void frame_budget(const udp::endpoint& target, size_t bytes, bool key, double seconds) {
  vn::test::FakeCapturer capturer;
  StampedEncoder encoder(bytes, key);
  vn::network::Packetizer packetizer;
  packetizer.set_repair_ratio(1000);
  std::array<uint8_t, vn::network::Encryption::kKeySize> key_bytes{};
  randombytes_buf(key_bytes.data(), key_bytes.size());
  vn::network::Encryption encryption;
  encryption.set_key(key_bytes.data(), key_bytes.size());
  vn::test::IoThreads io(2);
  vn::network::UdpSender sender(io.io(), "127.0.0.1", target.port(), 0);
  if (!sender.open()) return;
  vn::bench::HandedLog handed;
  sender.set_handed_observer([&handed](uint64_t total) { handed.record(total); });

  // Per frame: when its last run was queued, and its last datagram's number.
  std::vector<std::pair<uint64_t, uint64_t>> handed_over;
  uint64_t enqueued = 0;
  vn::SessionFlags flags;
  vn::FrameLoopParts parts;
  parts.capture = &capturer;
  parts.encoder = &encoder;
  parts.packetizer = &packetizer;
  parts.encryption = &encryption;
  parts.flags = &flags;
  parts.launcher_connected = [] { return true; };
  parts.send = [&](std::vector<vn::network::Datagram>& run) {
    enqueued += run.size();
    sender.enqueue_datagrams(run);
    if (handed_over.size() < encoder.encoded_us.size()) handed_over.emplace_back(0, 0);
    handed_over.back() = {now_us(), enqueued};
  };
  vn::FrameLoopSettings settings;
  settings.fps = 60;
  settings.session_start_us = now_us();
  std::atomic<bool> running{true};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    running = false;
  });
  const vn::FrameLoopTotals totals = vn::FrameLoop(parts, settings).run(running);
  stopper.join();
  while (sender.packets_sent() + sender.send_errors() < enqueued) std::this_thread::yield();

  vn::bench::Samples own, to_kernel;
  for (size_t i = 0; i < handed_over.size() && i < encoder.encoded_us.size(); ++i) {
    own.add(handed_over[i].first - encoder.encoded_us[i]);
    const uint64_t at = handed.time_reaching(handed_over[i].second);
    if (at >= encoder.encoded_us[i]) to_kernel.add(at - encoder.encoded_us[i]);
  }
  const uint32_t n = static_cast<uint32_t>((bytes + vn::network::kSymbolSize - 1) / vn::network::kSymbolSize);
  const uint32_t r = vn::network::Packetizer::repair_count(n, 1000, key);
  const vn::StageTimes& st = totals.stages;
  const auto mean_ms = [&st](uint64_t sum) {
    return st.frames == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(st.frames) / 1000.0;
  };
  std::printf("  %4zu KB %-9s %3u+%-3u datagrams %5zu frames   %7.3f %7.3f   %7.3f %7.3f   %6.3f %6.3f %6.3f\n",
              bytes / 1024, key ? "key" : "non-key", n, r, own.values.size(), vn::bench::ms(own.percentile(0.5)),
              vn::bench::ms(own.percentile(0.99)), vn::bench::ms(to_kernel.percentile(0.5)),
              vn::bench::ms(to_kernel.percentile(0.99)), mean_ms(st.packetize_us), mean_ms(st.seal_us),
              mean_ms(st.enqueue_us));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::max(0.2, std::atof(argv[i + 1]));
  }
  spdlog::set_level(spdlog::level::warn);
  if (sodium_init() < 0 || !vn::network::erasure_code_init()) return 1;
  Sink sink;
  const udp::endpoint target = sink.endpoint();

  std::printf("Datagrams of %zu bytes to an unread loopback socket, %.1f s each:\n", kDatagramSize, seconds);
  const double bare = bare_sendmmsg(target, seconds, false);
  std::printf("  bare sendmmsg, 64 per call                %10.0f datagrams/s\n", bare);
  const double bare_segmented = bare_sendmmsg(target, seconds, true);
  std::printf("  bare sendmmsg, segmentation offload       %10.0f datagrams/s\n", bare_segmented);
  const double sender = sender_rate(target, seconds);
  std::printf("  UdpSender, one I/O thread, runs of %zu     %10.0f datagrams/s\n", kRun, sender);
  std::printf("  bare sendmmsg / UdpSender = %.2f; bare segmented / UdpSender = %.2f\n",
              sender > 0 ? bare / sender : 0.0, sender > 0 ? bare_segmented / sender : 0.0);

  std::printf("\nFrames through the frame loop at 60 fps, 10 %% repair, %.1f s each; ms from the encoder's return:\n",
              seconds);
  std::printf("  %-42s %-17s   %-15s   %s\n", "", "loop's own work", "last datagram in kernel",
              "mean: packetize+FEC, seal, enqueue");
  std::printf("  %-42s %7s %7s   %7s %7s\n", "", "p50", "p99", "p50", "p99");
  frame_budget(target, 400 * 1024, true, seconds);
  frame_budget(target, 60 * 1024, false, seconds);
  frame_budget(target, 60 * 1024, true, seconds);
  return 0;
}
