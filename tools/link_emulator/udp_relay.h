#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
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

// Which side speaks first on a mapping, and so which side the listening
// socket faces.
enum class UdpMappingKind {
  // The launcher sends to `listen` (a probe, input); the relay forwards from
  // its outside port to `target` (the agent), which answers that port; the
  // answers go back to the launcher's last source. A NAT binding: rebind()
  // moves its outside port.
  kLauncherFirst,
  // The agent sends to `listen` (media sent before any probe); the relay
  // forwards from its outside port to `target` (the launcher's port) and the
  // launcher's answers back to the agent's last source. A port forward:
  // rebind() leaves it.
  kAgentFirst,
};

struct UdpMapping {
  UdpMappingKind kind = UdpMappingKind::kLauncherFirst;
  std::string listen_address = "127.0.0.1";
  uint16_t listen_port = 0;  // 0: any free port, see UdpRelay::listen_port()
  std::string target_host = "127.0.0.1";  // a name or an IPv4 address, resolved once by open()
  uint16_t target_port = 0;
};

// Bounds on what waits for delivery in each direction of each mapping, on
// top of the shaper's own queue bound. Past them a datagram counts as a
// queue-full drop.
struct UdpRelayLimits {
  size_t max_queued_datagrams = 10000;
  size_t max_queued_bytes = 32 * 1024 * 1024;
};

struct UdpDirectionStats {
  ShaperCounters shaper;         // the queue-full drops include the relay's own bounds
  uint64_t dropped_no_peer = 0;  // answers before the first datagram of the side that speaks first
  uint64_t send_failures = 0;    // the kernel refused the datagram at delivery (buffer full, unreachable)
};

struct UdpMappingStats {
  UdpMapping mapping;
  uint16_t listen_port = 0;
  uint16_t outside_port = 0;  // the current one
  uint64_t rebinds = 0;
  UdpDirectionStats up;    // launcher -> agent
  UdpDirectionStats down;  // agent -> launcher
};

// Relays UDP datagrams through an emulated link, for each mapping in both
// directions (see UdpMappingKind), delivering each one at the time its
// direction's LinkShaper gives, from a timer-ordered queue.
//
// Threads: open() starts one I/O thread that owns the sockets, the queues and
// the shapers. open() and close() belong to the owner; the other members may
// be called from any thread between them (the relay calls nobody back, so no
// call comes from its own thread). Datagrams up to 64 KB.
class UdpRelay {
 public:
  UdpRelay(LinkProfile profile, uint64_t seed, UdpRelayLimits limits = {});
  ~UdpRelay();  // close()
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // Binds every mapping's listening and outside sockets, resolves the
  // targets and starts relaying. False (logged, nothing left open) when a
  // socket cannot be bound or a target resolved. Call once.
  bool open(const std::vector<UdpMapping>& mappings);

  // Bound ports of mapping `index` (in open()'s order); 0 when there is none.
  uint16_t listen_port(size_t index) const;
  uint16_t outside_port(size_t index) const;

  // Replaces the outside socket of every kLauncherFirst mapping with one on
  // a new ephemeral port and closes the old one: the agent sees the
  // launcher's next datagrams come from the new port, and what it sends to
  // the old one is lost. Datagrams already queued leave from the new socket.
  // Blocks until done; false when not open or a new socket cannot be bound
  // (that mapping keeps its old one).
  bool rebind();
  // rebind() once, `delay` from now, on the I/O thread.
  void rebind_after(std::chrono::milliseconds delay);
  // Makes both directions of every mapping loss-free (delay, jitter and the
  // cap stay), at once or `delay` from now: a link whose trouble passes.
  void stop_loss();
  void stop_loss_after(std::chrono::milliseconds delay);

  std::vector<UdpMappingStats> stats() const;
  // One block per mapping: passed, delay mean/max, queued, drops by cause, bytes.
  std::string summary() const;
  nlohmann::json summary_json() const;

  // Stops the thread and closes every socket; queued datagrams are dropped
  // unsent. Idempotent.
  void close();

 private:
  struct Mapping;
  struct Direction;
  struct Port;
  struct Pending;

  void receive(Mapping& mapping, const std::shared_ptr<Port>& port, bool outside);
  void on_datagram(Mapping& mapping, const Port& port, size_t size, bool outside);
  void schedule(Mapping& mapping, Direction& direction);
  void deliver(Mapping& mapping, Direction& direction);
  bool rebind_on_io();
  uint64_t now_us() const;

  const LinkProfile profile_;
  const uint64_t seed_;
  const UdpRelayLimits limits_;
  std::chrono::steady_clock::time_point epoch_;

  asio::io_context io_;  // first: outlives every object with handlers on it
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::unique_ptr<Mapping>> mappings_;  // built by open(), then touched on the I/O thread only
  mutable std::mutex stats_mutex_;  // guards the shapers, the stats and the ports seen by other threads
  std::unique_ptr<asio::steady_timer> rebind_timer_;  // I/O thread
  std::unique_ptr<asio::steady_timer> clean_timer_;   // I/O thread
  bool stopping_ = false;                             // I/O thread: set by close(), ends every handler
  std::thread thread_;
  std::atomic<bool> opened_{false};
  std::atomic<bool> closed_{false};
};

}  // namespace vn::link_emulator
