/*
 * Relays UDP datagrams through shaped links on a single I/O thread. open() resolves and binds a
 * listening socket and an outside socket for each mapping, starts a receive on both, and runs io_
 * on a thread kept alive by a work guard. Each received datagram goes to on_datagram, which picks
 * the direction, applies that direction's queue limits and LinkShaper, and stores it in a heap
 * ordered by delivery time. schedule() arms a timer for the earliest entry, and deliver() sends
 * every due datagram and then re-arms. rebind() and the timed variants post work to the I/O
 * thread, stats() and the port getters read under stats_mutex_, and close() stops everything on
 * that thread before joining it.
 */
#include "udp_relay.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>
#include <optional>

#include "core/base/log_limit.h"
#include "relay_report.h"
#include "relay_support.h"

namespace vn::link_emulator {

using asio::ip::udp;

namespace {

// Larger than any UDP payload, so nothing is cut.
constexpr size_t kReceiveBuffer = 65536;
// Kernel buffers for the bursts of a key frame.
constexpr int kSocketBuffer = 4 * 1024 * 1024;

// Opens, binds and sets non-blocking in that order, stopping at the first error. On failure it
// puts the message in `error` and leaves the socket closed. Buffer sizes are requested only after
// success, and their errors are ignored.
bool open_socket(udp::socket& socket, const udp::endpoint& local, std::string& error) {
  asio::error_code ec;
  socket.open(local.protocol(), ec);
  if (!ec) socket.bind(local, ec);
  if (!ec) socket.non_blocking(true, ec);  // a full send buffer drops the datagram instead of stalling the relay
  if (ec) {
    error = ec.message();
    socket.close(ec);
    return false;
  }
  asio::error_code ignored;
  socket.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ignored);
  return true;
}

// Returns 0 when the local endpoint cannot be read, for example after the socket is closed.
uint16_t port_of(const udp::socket& socket) {
  asio::error_code ec;
  const udp::endpoint local = socket.local_endpoint(ec);
  return ec ? 0 : local.port();
}

}  // namespace

// One bound socket and the storage of its pending receive; shared with that
// receive's handler so that a socket replaced by rebind() stays valid until
// its cancelled receive has returned.
struct UdpRelay::Port {
  // The buffer is sized once and reused by every receive on this port.
  explicit Port(asio::io_context& io) : socket(io), buffer(kReceiveBuffer) {}
  udp::socket socket;
  std::vector<uint8_t> buffer;
  // The receive fills this with each datagram's source.
  udp::endpoint sender;
};

// One datagram waiting in a direction's queue; its destination is fixed when it is received.
struct UdpRelay::Pending {
  uint64_t deliver_at_us = 0;
  uint64_t order = 0;  // offer order: equal delivery times leave first in, first out
  std::vector<uint8_t> bytes;
  udp::endpoint to;
};

namespace {
// For std::push_heap: the earliest delivery on top.
struct Later {
  template <typename P>
  bool operator()(const P& a, const P& b) const {
    // The std heap functions keep the largest element on top, so "later" ordering puts the
    // earliest delivery there. Ties fall to order: two datagrams due at 5000 us with orders 3 and
    // 4 leave in that order.
    return a.deliver_at_us != b.deliver_at_us ? a.deliver_at_us > b.deliver_at_us : a.order > b.order;
  }
};
}  // namespace

// One direction of one mapping. The queue and the timer belong to the I/O
// thread; the shaper and the counters are read by stats() under stats_mutex_.
struct UdpRelay::Direction {
  Direction(asio::io_context& io, const LinkDirection& link, uint64_t seed, bool outside)
      : shaper(link, seed), timer(io), from_outside(outside) {}
  LinkShaper shaper;
  // Counts outside datagrams that arrived before any listening-side source was known.
  uint64_t dropped_no_peer = 0;
  uint64_t send_failures = 0;
  std::vector<Pending> queue;  // a heap, see Later
  // The sum of queued payload sizes, checked against max_queued_bytes before each offer.
  size_t queued_bytes = 0;
  // Increases for each accepted datagram, so datagrams with equal deliver_at_us keep their arrival
  // order.
  uint64_t next_order = 0;
  asio::steady_timer timer;
  // The deadline the timer is currently waiting for, or empty when no wait is pending. schedule()
  // uses it to avoid re-arming for a later datagram.
  std::optional<uint64_t> armed_for_us;
  const bool from_outside;  // sends from the outside socket, else from the listening one
  // Consulted before each send-failure warning; next() decides whether that warning is logged.
  LogLimit send_failure_logs;
};

struct UdpRelay::Mapping {
  // For launcher-first mappings, forward uses the up link and backward the down link; agent-first
  // mappings swap them. Each direction gets its seed from derive_seed with index 2i or 2i+1, so no
  // two directions of any mapping share an input.
  Mapping(asio::io_context& io, UdpMapping mapping, const LinkProfile& profile, uint64_t seed, size_t index)
      : config(std::move(mapping)),
        listen(std::make_shared<Port>(io)),
        outside(std::make_shared<Port>(io)),
        forward(io, config.kind == UdpMappingKind::kLauncherFirst ? profile.up : profile.down,
                derive_seed(seed, 2 * index), true),
        backward(io, config.kind == UdpMappingKind::kLauncherFirst ? profile.down : profile.up,
                 derive_seed(seed, 2 * index + 1), false) {}

  // Translates forward and backward back into the launcher's up and down for stats().
  const Direction& up() const { return config.kind == UdpMappingKind::kLauncherFirst ? forward : backward; }
  const Direction& down() const { return config.kind == UdpMappingKind::kLauncherFirst ? backward : forward; }
  std::string name() const {
    return fmt::format("udp {} -> {}", endpoint_text(config.listen_address, listen_port),
                       endpoint_text(config.target_host, config.target_port));
  }

  UdpMapping config;
  // Set in open() from the resolved target; forward datagrams go here.
  udp::endpoint target;
  // Held by shared_ptr so a pending receive handler keeps its Port alive after rebind() replaces
  // outside.
  std::shared_ptr<Port> listen;
  std::shared_ptr<Port> outside;
  std::optional<udp::endpoint> peer;  // last source seen on the listening socket
  Direction forward;                  // listening socket -> target, sent from the outside socket
  Direction backward;                 // outside socket -> peer, sent from the listening socket
  // Under stats_mutex_ once the thread runs.
  uint16_t listen_port = 0;
  uint16_t outside_port = 0;
  uint64_t rebinds = 0;
};

UdpRelay::UdpRelay(LinkProfile profile, uint64_t seed, UdpRelayLimits limits)
    : profile_(std::move(profile)), seed_(seed), limits_(limits) {}

// Destruction closes the relay, which also joins the I/O thread if it runs.
UdpRelay::~UdpRelay() { close(); }

bool UdpRelay::open(const std::vector<UdpMapping>& mappings) {
  // exchange makes any second call fail, even when the first call failed.
  if (opened_.exchange(true)) {
    spdlog::error("udp relay: open() called twice");
    return false;
  }
  // epoch_ is the zero of now_us() and of the timer deadlines, so it is set before any datagram
  // can arrive.
  epoch_ = std::chrono::steady_clock::now();
  for (size_t i = 0; i < mappings.size(); ++i) {
    auto mapping = std::make_unique<Mapping>(io_, mappings[i], profile_, seed_, i);
    const UdpMapping& config = mapping->config;
    const auto ends =
        resolve_mapping_ends<udp>(io_, "udp", config.target_host, config.target_port, config.listen_address);
    // On any failure the mappings built so far are dropped along with their sockets, so stats() is
    // then empty.
    if (!ends) {
      mappings_.clear();
      return false;
    }
    mapping->target = ends->target;
    const asio::ip::address listen_address = ends->listen;
    std::string error;
    if (!open_socket(mapping->listen->socket, udp::endpoint(listen_address, config.listen_port), error)) {
      spdlog::error("udp relay: cannot bind {}: {}", endpoint_text(config.listen_address, config.listen_port), error);
      mappings_.clear();
      return false;
    }
    // The outside socket binds an any-address ephemeral port of the target's protocol family.
    if (!open_socket(mapping->outside->socket, udp::endpoint(mapping->target.protocol(), 0), error)) {
      spdlog::error("udp relay: cannot bind an outside port: {}", error);
      mappings_.clear();
      return false;
    }
    mapping->listen_port = port_of(mapping->listen->socket);
    mapping->outside_port = port_of(mapping->outside->socket);
    spdlog::info("{}: {} first, outside port {}", mapping->name(),
                 config.kind == UdpMappingKind::kLauncherFirst ? "launcher" : "agent", mapping->outside_port);
    mappings_.push_back(std::move(mapping));
  }
  // Receives start only after every mapping has opened, so a failed open() leaves none pending.
  for (const auto& mapping : mappings_) {
    receive(*mapping, mapping->listen, false);
    receive(*mapping, mapping->outside, true);
  }
  // The work guard keeps io_.run() from returning while no operation is pending, until close()
  // resets it.
  work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor());
  thread_ = std::thread([this] { io_.run(); });
  return true;
}

// Microseconds since open(); the shapers and the timers share this clock.
uint64_t UdpRelay::now_us() const {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - epoch_).count());
}

// Each completed receive starts the next, so a port has at most one receive pending. The handler
// holds `port`, so the Port outlives a rebind that replaced it.
void UdpRelay::receive(Mapping& mapping, const std::shared_ptr<Port>& port, bool outside) {
  port->socket.async_receive_from(
      asio::buffer(port->buffer), port->sender,
      [this, &mapping, port, outside](const asio::error_code& error, size_t size) {
        if (error == asio::error::operation_aborted || stopping_ || !port->socket.is_open()) return;
        // Other errors concern one datagram (an ICMP report on some systems); keep receiving.
        if (!error) on_datagram(mapping, *port, size, outside);
        receive(mapping, port, outside);
      });
}

void UdpRelay::on_datagram(Mapping& mapping, const Port& port, size_t size, bool outside) {
  // Outside datagrams go backward to the last listening-side sender, and listening datagrams go
  // forward to the target.
  Direction& direction = outside ? mapping.backward : mapping.forward;
  udp::endpoint to = mapping.target;
  if (!outside) {
    // Every listening-side datagram updates peer, so answers follow the launcher if its source
    // port changes.
    mapping.peer = port.sender;
  } else if (mapping.peer) {
    to = *mapping.peer;
  } else {
    std::lock_guard lock(stats_mutex_);
    ++direction.dropped_no_peer;
    return;
  }
  ShapeResult result;
  {
    std::lock_guard lock(stats_mutex_);
    // Queue limits are checked before the shaper, and refuse() records a queue-full drop. For
    // example, with max_queued_bytes 2500 and two 1000-byte datagrams waiting, a third makes 3000
    // > 2500 and is refused.
    if (direction.queue.size() >= limits_.max_queued_datagrams ||
        direction.queued_bytes + size > limits_.max_queued_bytes) {
      result = direction.shaper.refuse();
    } else {
      result = direction.shaper.offer(now_us(), size);
    }
  }
  if (!result.passed()) return;
  // The payload is copied out of port.buffer, because the next receive reuses that buffer.
  direction.queue.push_back(Pending{result.deliver_at_us, direction.next_order++,
                                    std::vector<uint8_t>(port.buffer.begin(), port.buffer.begin() + size), to});
  std::push_heap(direction.queue.begin(), direction.queue.end(), Later{});
  direction.queued_bytes += size;
  schedule(mapping, direction);
}

// Arms the timer only when the earliest due time is sooner than the current wait. With a wait
// armed for 20 000 us, a new datagram due at 12 000 us re-arms the timer, but one due at 25 000 us
// does not.
void UdpRelay::schedule(Mapping& mapping, Direction& direction) {
  if (direction.queue.empty()) return;
  const uint64_t due = direction.queue.front().deliver_at_us;
  if (direction.armed_for_us && *direction.armed_for_us <= due) return;
  direction.armed_for_us = due;
  // Re-arming cancels the wait for a later datagram; its handler sees operation_aborted.
  direction.timer.expires_at(epoch_ + std::chrono::microseconds(due));
  direction.timer.async_wait([this, &mapping, &direction](const asio::error_code& error) {
    // An aborted wait must leave armed_for_us alone, because it already holds the newer deadline.
    if (error || stopping_) return;
    direction.armed_for_us.reset();
    deliver(mapping, direction);
  });
}

void UdpRelay::deliver(Mapping& mapping, Direction& direction) {
  const uint64_t now = now_us();
  // Sends every datagram already due, in heap order, so several sharing a deadline go out in one
  // wakeup.
  while (!direction.queue.empty() && direction.queue.front().deliver_at_us <= now) {
    std::pop_heap(direction.queue.begin(), direction.queue.end(), Later{});
    Pending pending = std::move(direction.queue.back());
    direction.queue.pop_back();
    direction.queued_bytes -= pending.bytes.size();
    // Forward traffic is sent from the outside socket, so the target sees the outside port;
    // backward traffic is sent from the listening socket.
    udp::socket& socket = direction.from_outside ? mapping.outside->socket : mapping.listen->socket;
    asio::error_code ec;
    socket.send_to(asio::buffer(pending.bytes), pending.to, 0, ec);
    // A failed send is counted and the datagram is not retried, since it has already left the
    // queue.
    if (ec) {
      {
        std::lock_guard lock(stats_mutex_);
        ++direction.send_failures;
      }
      if (direction.send_failure_logs.next()) {
        spdlog::warn("{}: a datagram to {}:{} was not sent: {} ({} so far)", mapping.name(),
                     pending.to.address().to_string(), pending.to.port(), ec.message(),
                     direction.send_failure_logs.count());
      }
    }
  }
  // The timer handler cleared armed_for_us before calling here, so a non-empty queue gets a fresh
  // wait.
  schedule(mapping, direction);
}

bool UdpRelay::rebind() {
  // Returns false before open(), after close(), or when open() left no mappings.
  if (!opened_ || closed_ || mappings_.empty()) return false;
  std::promise<bool> done;
  std::future<bool> result = done.get_future();
  // The work runs on the I/O thread, which owns the sockets, and the caller blocks on the future
  // until it finishes. So this must be called from another thread.
  asio::post(io_, [this, &done] { done.set_value(rebind_on_io()); });
  return result.get();
}

void UdpRelay::rebind_after(std::chrono::milliseconds delay) {
  if (!opened_ || closed_) return;
  asio::post(io_, [this, delay] {
    if (stopping_) return;
    // The timer is created on the I/O thread. A later call replaces it, and destroying the old
    // timer cancels its wait.
    rebind_timer_ = std::make_unique<asio::steady_timer>(io_, delay);
    rebind_timer_->async_wait([this](const asio::error_code& error) {
      if (!error && !stopping_) rebind_on_io();
    });
  });
}

void UdpRelay::stop_loss() {
  // Holds stats_mutex_ because on_datagram uses the shapers under the same lock; loss becomes 0
  // with burst 1 in every direction.
  std::lock_guard lock(stats_mutex_);
  for (const auto& mapping : mappings_) {
    for (Direction* direction : {&mapping->forward, &mapping->backward}) direction->shaper.set_loss(0, 1);
  }
  spdlog::info("udp: the link's loss stops");
}

void UdpRelay::stop_loss_after(std::chrono::milliseconds delay) {
  if (!opened_ || closed_) return;
  asio::post(io_, [this, delay] {
    if (stopping_) return;
    clean_timer_ = std::make_unique<asio::steady_timer>(io_, delay);
    clean_timer_->async_wait([this](const asio::error_code& error) {
      if (!error && !stopping_) stop_loss();
    });
  });
}

bool UdpRelay::rebind_on_io() {
  if (stopping_) return false;
  bool ok = true;
  for (const auto& mapping : mappings_) {
    // Agent-first mappings are fixed forwards and keep their outside port.
    if (mapping->config.kind != UdpMappingKind::kLauncherFirst) continue;
    auto fresh = std::make_shared<Port>(io_);
    std::string error;
    // Bound while the old one still holds its port, so the new port differs.
    if (!open_socket(fresh->socket, udp::endpoint(mapping->target.protocol(), 0), error)) {
      spdlog::error("{}: cannot bind a new outside port, keeping {}: {}", mapping->name(), port_of(mapping->outside->socket),
                    error);
      ok = false;
      continue;
    }
    // The old Port stays alive in its receive handler until that handler sees operation_aborted.
    const std::shared_ptr<Port> old = std::exchange(mapping->outside, fresh);
    asio::error_code ignored;
    old->socket.close(ignored);
    receive(*mapping, fresh, true);
    const uint16_t port = port_of(fresh->socket);
    // The lock covers outside_port and rebinds, which stats() and outside_port() read from other
    // threads.
    std::lock_guard lock(stats_mutex_);
    spdlog::info("{}: rebound, outside port {} -> {}", mapping->name(), mapping->outside_port, port);
    mapping->outside_port = port;
    ++mapping->rebinds;
  }
  // false if any mapping kept its old port; the other mappings still moved.
  return ok;
}

uint16_t UdpRelay::listen_port(size_t index) const {
  std::lock_guard lock(stats_mutex_);
  // An out-of-range index gives 0.
  return index < mappings_.size() ? mappings_[index]->listen_port : 0;
}

uint16_t UdpRelay::outside_port(size_t index) const {
  std::lock_guard lock(stats_mutex_);
  return index < mappings_.size() ? mappings_[index]->outside_port : 0;
}

// Returns a snapshot copied under the lock, with directions reported as up and down rather than
// forward and backward.
std::vector<UdpMappingStats> UdpRelay::stats() const {
  std::lock_guard lock(stats_mutex_);
  std::vector<UdpMappingStats> all;
  for (const auto& mapping : mappings_) {
    UdpMappingStats stats;
    stats.mapping = mapping->config;
    stats.listen_port = mapping->listen_port;
    stats.outside_port = mapping->outside_port;
    stats.rebinds = mapping->rebinds;
    const auto fill = [](const Direction& from, UdpDirectionStats& to) {
      to.shaper = from.shaper.counters();
      to.dropped_no_peer = from.dropped_no_peer;
      to.send_failures = from.send_failures;
    };
    fill(mapping->up(), stats.up);
    fill(mapping->down(), stats.down);
    all.push_back(std::move(stats));
  }
  return all;
}

std::string UdpRelay::summary() const {
  std::string text;
  for (const UdpMappingStats& s : stats()) {
    const UdpMapping& m = s.mapping;
    text += fmt::format("udp {} -> {}, {} first, outside port {}", endpoint_text(m.listen_address, s.listen_port),
                        endpoint_text(m.target_host, m.target_port),
                        m.kind == UdpMappingKind::kLauncherFirst ? "launcher" : "agent", s.outside_port);
    // Example: 2 rebinds print " (2 rebinds)" and 1 prints " (1 rebind)".
    if (s.rebinds > 0) text += fmt::format(" ({} rebind{})", s.rebinds, s.rebinds == 1 ? "" : "s");
    text += "\n";
    // "up  " is padded to the width of "down" so the counter lines align.
    for (const auto& [name, d] : {std::pair{"up  ", &s.up}, std::pair{"down", &s.down}}) {
      text += fmt::format("  {} {}\n", name, counters_line(d->shaper, {d->dropped_no_peer, d->send_failures}));
    }
  }
  return text;
}

// The same fields as summary(), as a JSON array with one object per mapping.
nlohmann::json UdpRelay::summary_json() const {
  nlohmann::json all = nlohmann::json::array();
  for (const UdpMappingStats& s : stats()) {
    const UdpMapping& m = s.mapping;
    all.push_back({
        {"kind", m.kind == UdpMappingKind::kLauncherFirst ? "launcher_first" : "agent_first"},
        {"listen", endpoint_text(m.listen_address, s.listen_port)},
        {"target", endpoint_text(m.target_host, m.target_port)},
        {"outside_port", s.outside_port},
        {"rebinds", s.rebinds},
        {"up", counters_json(s.up.shaper, {s.up.dropped_no_peer, s.up.send_failures})},
        {"down", counters_json(s.down.shaper, {s.down.dropped_no_peer, s.down.send_failures})},
    });
  }
  return all;
}

void UdpRelay::close() {
  // Second and later calls return at once.
  if (closed_.exchange(true)) return;
  // Closing the sockets and cancelling the timers aborts pending handlers, and stopping_ makes any
  // handler already queued return without acting.
  const auto close_all = [this] {
    stopping_ = true;
    if (rebind_timer_) rebind_timer_->cancel();
    if (clean_timer_) clean_timer_->cancel();
    for (const auto& mapping : mappings_) {
      asio::error_code ignored;
      mapping->listen->socket.close(ignored);
      mapping->outside->socket.close(ignored);
      mapping->forward.timer.cancel();
      mapping->backward.timer.cancel();
    }
  };
  // With the thread running, close_all is posted so sockets and timers are touched only on that
  // thread. Resetting the work guard then lets run() return once the aborted handlers finish.
  if (thread_.joinable()) {
    // The thread runs what is left (the cancelled handlers) and returns.
    asio::post(io_, close_all);
    work_.reset();
    thread_.join();
  } else {
    // With no thread (open() never called), close_all runs directly on the caller's thread.
    close_all();
  }
}

}  // namespace vn::link_emulator
