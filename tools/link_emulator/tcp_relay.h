#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>
#include <vector>

#include "link_profile.h"
#include "link_shaper.h"

namespace vn::link_emulator {

struct TcpMapping {
  std::string listen_address = "127.0.0.1";
  uint16_t listen_port = 0;  // 0: any free port, see TcpRelay::listen_port()
  std::string target_host = "127.0.0.1";  // a name or an IPv4 address, resolved once by open()
  uint16_t target_port = 0;
};

struct TcpMappingStats {
  TcpMapping mapping;
  uint16_t listen_port = 0;
  uint64_t accepted = 0;
  uint64_t refused = 0;           // accepted past the connection limit and closed at once
  uint64_t connect_failures = 0;  // the target did not take the connection
  uint64_t open_connections = 0;
  ShaperCounters up;    // launcher -> agent: one "packet" per chunk read
  ShaperCounters down;  // agent -> launcher
};

// Relays TCP connections through the delay of an emulated link: each
// connection accepted on a mapping's listening port is connected to its
// target, and the bytes read on either side are written to the other after
// that direction's delay_ms +- jitter_ms. Nothing is lost and the stream keeps
// its order (loss, the cap and `reorder` do not apply: the kernel's TCP over
// loopback never sees them). A side's end of stream is passed on as a
// half-close after the bytes before it; an error on either side closes both.
//
// Memory is bounded: at most kMaxConnections per mapping (more are closed as
// they come) and a side is not read while 4 MB of it wait for delivery.
//
// Threads: as UdpRelay. open() starts one I/O thread that owns the sockets;
// open() and close() belong to the owner, the other members may be called
// from any thread between them.
class TcpRelay {
 public:
  static constexpr size_t kMaxConnections = 64;

  TcpRelay(LinkProfile profile, uint64_t seed);
  ~TcpRelay();  // close()
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  // Listens on every mapping and starts relaying. False (logged, nothing left
  // open) when a port cannot be bound or a target resolved. Call once.
  bool open(const std::vector<TcpMapping>& mappings);

  // Bound port of mapping `index` (in open()'s order); 0 when there is none.
  uint16_t listen_port(size_t index) const;

  std::vector<TcpMappingStats> stats() const;
  std::string summary() const;
  nlohmann::json summary_json() const;

  // Closes the listeners and every connection (bytes still waiting are
  // dropped) and stops the thread. Idempotent.
  void close();

 private:
  class Connection;
  struct Listener;

  void accept(Listener& listener);
  uint64_t now_us() const;

  const LinkProfile profile_;
  const uint64_t seed_;
  std::chrono::steady_clock::time_point epoch_;

  asio::io_context io_;  // first: outlives every object with handlers on it
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::unique_ptr<Listener>> listeners_;  // built by open()
  mutable std::mutex stats_mutex_;  // guards the counters, the shapers and the sets of live connections
  bool stopping_ = false;           // I/O thread: set by close(), ends every handler
  std::thread thread_;
  std::atomic<bool> opened_{false};
  std::atomic<bool> closed_{false};
};

}  // namespace vn::link_emulator
