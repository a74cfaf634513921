/*
 * Relays TCP connections through a link that only delays. Each Listener accepts on its port, and
 * each accepted socket becomes a Connection, which connects to the target. Each direction is a
 * Pipe: it reads chunks, stamps each with a delivery time from a LinkShaper that holds only delay
 * and jitter, and writes the chunk once that time comes. All socket work and handlers run on the
 * single I/O thread started by open(). stats() and the summaries may run on other threads and read
 * the counters under stats_mutex_, which is why shaper offers and changes to the live set take
 * that lock.
 */
#include "tcp_relay.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <deque>
#include <set>

#include "core/base/log_limit.h"
#include "relay_report.h"
#include "relay_support.h"

namespace vn::link_emulator {

using asio::ip::tcp;

namespace {

// Size of each pipe's read buffer; each read, up to this size, is one offer to the shaper.
constexpr size_t kReadChunk = 64 * 1024;
// A side is not read while this much of it waits for delivery.
constexpr size_t kMaxWaitingBytes = 4 * 1024 * 1024;

// What of a direction applies to a byte stream: its delay and jitter.
LinkDirection stream_delay(const LinkDirection& direction) {
  // Loss, the cap and reorder keep their defaults, so the shaper never drops a chunk and keeps
  // chunks in order.
  return LinkDirection{.delay_ms = direction.delay_ms, .jitter_ms = direction.jitter_ms};
}

}  // namespace

struct TcpRelay::Listener {
  Listener(asio::io_context& io, TcpMapping mapping) : config(std::move(mapping)), acceptor(io) {}
  std::string name() const {
    return fmt::format("tcp {} -> {}", endpoint_text(config.listen_address, listen_port),
                       endpoint_text(config.target_host, config.target_port));
  }

  TcpMapping config;
  tcp::acceptor acceptor;
  tcp::endpoint target;
  uint16_t listen_port = 0;
  uint64_t next_connection = 0;  // I/O thread
  LogLimit failure_logs;         // I/O thread
  // Under stats_mutex_.
  uint64_t accepted = 0;
  uint64_t refused = 0;
  uint64_t connect_failures = 0;
  // Counters of closed connections are kept here, so the totals survive a connection leaving the
  // live set.
  ShaperCounters closed_up;  // of the connections already closed
  ShaperCounters closed_down;
  std::set<std::shared_ptr<Connection>> live;
};

// One relayed connection: the launcher's side (`client_`) and the target's
// (`server_`), and a pipe each way. Lives on the I/O thread; its handlers
// hold it, and the listener's live set until it closes.
class TcpRelay::Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Each connection's seed is split into stream 0 for up (client to server) and stream 1 for down,
  // so the two directions jitter independently.
  Connection(TcpRelay& relay, Listener& listener, tcp::socket client, uint64_t seed)
      : relay_(relay),
        listener_(listener),
        client_(std::move(client)),
        server_(relay.io_),
        up_(relay.io_, stream_delay(relay.profile_.up), derive_seed(seed, 0), client_, server_),
        down_(relay.io_, stream_delay(relay.profile_.down), derive_seed(seed, 1), server_, client_) {}

  void start() {
    server_.async_connect(listener_.target, [self = shared_from_this()](const asio::error_code& error) {
      // Nothing happens after the connection or the whole relay has been closed, because the
      // sockets may already be gone.
      if (self->closed_ || self->relay_.stopping_) return;
      if (error) {
        {
          std::lock_guard lock(self->relay_.stats_mutex_);
          ++self->listener_.connect_failures;
        }
        if (self->listener_.failure_logs.next()) {
          spdlog::warn("{}: cannot connect to the target: {}", self->listener_.name(), error.message());
        }
        self->close();
        return;
      }
      asio::error_code ignored;
      // Nagle's algorithm is turned off on both sides, so delivery times come from the shaper
      // rather than from the kernel holding back small writes.
      self->client_.set_option(tcp::no_delay(true), ignored);
      self->server_.set_option(tcp::no_delay(true), ignored);
      // Neither side is read until the target has accepted, so no bytes wait for a socket that may
      // never connect.
      self->read(self->up_);
      self->read(self->down_);
    });
  }

  // Closes both sides and leaves the listener's live set. Idempotent.
  void close() {
    if (closed_) return;
    closed_ = true;
    asio::error_code ignored;
    client_.close(ignored);
    server_.close(ignored);
    // Cancelling the timers ends pending waits with an error, and their handlers then return
    // without pumping.
    up_.timer.cancel();
    down_.timer.cancel();
    std::lock_guard lock(relay_.stats_mutex_);
    listener_.closed_up.add(up_.shaper.counters());
    listener_.closed_down.add(down_.shaper.counters());
    // The temporary from shared_from_this() keeps this object alive through the erase, even when
    // the set held the last reference. Counters are folded into the totals beforehand, so stats()
    // never misses them.
    listener_.live.erase(shared_from_this());
  }

  // Under stats_mutex_.
  const ShaperCounters& up_counters() const { return up_.shaper.counters(); }
  const ShaperCounters& down_counters() const { return down_.shaper.counters(); }

 private:
  struct Chunk {
    uint64_t deliver_at_us = 0;
    std::vector<uint8_t> bytes;  // empty: the end of the stream
  };

  struct Pipe {
    Pipe(asio::io_context& io, const LinkDirection& link, uint64_t seed, tcp::socket& source, tcp::socket& sink)
        : shaper(link, seed), from(source), to(sink), buffer(kReadChunk), timer(io) {}
    LinkShaper shaper;  // its counters are read under stats_mutex_
    tcp::socket& from;
    tcp::socket& to;
    std::vector<uint8_t> buffer;
    std::deque<Chunk> waiting;
    size_t waiting_bytes = 0;
    // The delivery time of the latest data chunk, so an end-of-stream marker is never scheduled
    // before it.
    uint64_t last_delivery_us = 0;
    asio::steady_timer timer;
    bool reading = false;
    bool read_done = false;
    bool writing = false;  // a write or a wait for the head's delivery time is pending
    bool write_done = false;
  };

  void read(Pipe& pipe) {
    // Back-pressure: a pipe stops reading once 4 MB waits. The write handler calls read() again
    // after each chunk leaves, which resumes the pipe below the bound.
    if (closed_ || pipe.reading || pipe.read_done || pipe.waiting_bytes >= kMaxWaitingBytes) return;
    pipe.reading = true;
    pipe.from.async_read_some(asio::buffer(pipe.buffer), [self = shared_from_this(), &pipe](
                                                             const asio::error_code& error, size_t size) {
      // Cleared first so a later read() can start again, even when this handler returns early.
      pipe.reading = false;
      if (self->closed_ || self->relay_.stopping_) return;
      const uint64_t now = self->relay_.now_us();
      if (error == asio::error::eof) {
        pipe.read_done = true;
        // The end-of-stream marker gets the plain delay with no jitter, but is held until at least
        // the last data chunk's delivery, so the half-close follows every byte.
        const double delay_us = std::max(0.0, pipe.shaper.direction().delay_ms) * 1000.0;
        pipe.waiting.push_back(
            Chunk{std::max(pipe.last_delivery_us, now + static_cast<uint64_t>(delay_us)), {}});
      } else if (error) {
        self->close();
        return;
      } else {
        ShapeResult result;
        {
          std::lock_guard lock(self->relay_.stats_mutex_);
          result = pipe.shaper.offer(now, size);  // never drops: no loss and no cap on a stream
        }
        pipe.last_delivery_us = result.deliver_at_us;
        // The bytes are copied out because the same buffer is reused by the next read.
        pipe.waiting.push_back(Chunk{result.deliver_at_us, {pipe.buffer.begin(), pipe.buffer.begin() + size}});
        pipe.waiting_bytes += size;
      }
      // Pumps before reading again, so a chunk already due starts writing at once.
      self->pump(pipe);
      self->read(pipe);
    });
  }

  // Starts delivering the head of `pipe` when nothing is pending for it.
  void pump(Pipe& pipe) {
    if (closed_ || pipe.writing || pipe.waiting.empty()) return;
    const Chunk& head = pipe.waiting.front();
    if (head.deliver_at_us > relay_.now_us()) {
      pipe.writing = true;
      // The timer expires at epoch_ plus the delivery time, the same clock now_us() measures, so
      // waking and the due check agree.
      pipe.timer.expires_at(relay_.epoch_ + std::chrono::microseconds(head.deliver_at_us));
      pipe.timer.async_wait([self = shared_from_this(), &pipe](const asio::error_code& error) {
        pipe.writing = false;
        if (error || self->closed_ || self->relay_.stopping_) return;
        self->pump(pipe);
      });
      return;
    }
    // At the end-of-stream marker only the sending half is shut down; the connection closes once
    // both directions have passed theirs on.
    if (head.bytes.empty()) {
      pipe.waiting.pop_front();
      pipe.write_done = true;
      asio::error_code ignored;
      pipe.to.shutdown(tcp::socket::shutdown_send, ignored);
      if (up_.write_done && down_.write_done) close();
      return;
    }
    // At most one write or wait is pending per pipe, so chunks reach the socket in queue order.
    pipe.writing = true;
    asio::async_write(pipe.to, asio::buffer(head.bytes),
                      [self = shared_from_this(), &pipe](const asio::error_code& error, size_t) {
                        pipe.writing = false;
                        if (self->closed_ || self->relay_.stopping_) return;
                        if (error) {
                          self->close();
                          return;
                        }
                        // The head is still the chunk just written, because pump() never pops
                        // while writing is set.
                        pipe.waiting_bytes -= pipe.waiting.front().bytes.size();
                        pipe.waiting.pop_front();
                        self->read(pipe);  // resumes a side paused by the bound
                        self->pump(pipe);
                      });
  }

  TcpRelay& relay_;
  Listener& listener_;
  tcp::socket client_;
  tcp::socket server_;
  Pipe up_;    // client -> server
  Pipe down_;  // server -> client
  bool closed_ = false;
};

TcpRelay::TcpRelay(LinkProfile profile, uint64_t seed) : profile_(std::move(profile)), seed_(seed) {}

TcpRelay::~TcpRelay() { close(); }

bool TcpRelay::open(const std::vector<TcpMapping>& mappings) {
  // A second call is refused, even from another thread.
  if (opened_.exchange(true)) {
    spdlog::error("tcp relay: open() called twice");
    return false;
  }
  // The epoch is set before any connection exists, so every shaper time is measured from it.
  epoch_ = std::chrono::steady_clock::now();
  for (const TcpMapping& config : mappings) {
    auto listener = std::make_unique<Listener>(io_, config);
    const auto ends =
        resolve_mapping_ends<tcp>(io_, "tcp", config.target_host, config.target_port, config.listen_address);
    if (!ends) {
      // Destroying the listeners built so far closes their acceptors, so a failed open() leaves
      // nothing open.
      listeners_.clear();
      return false;
    }
    listener->target = ends->target;
    const tcp::endpoint local(ends->listen, config.listen_port);
    asio::error_code ec;
    listener->acceptor.open(local.protocol(), ec);
    // Each step runs only if the previous one succeeded; the first error is reported once below.
    if (!ec) listener->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) listener->acceptor.bind(local, ec);
    if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      spdlog::error("tcp relay: cannot listen on {}: {}", endpoint_text(config.listen_address, config.listen_port),
                    ec.message());
      listeners_.clear();
      return false;
    }
    // Reads back the bound port, which is how a listen_port of 0 becomes the port the kernel
    // chose.
    listener->listen_port = listener->acceptor.local_endpoint(ec).port();
    spdlog::info("{}: listening", listener->name());
    listeners_.push_back(std::move(listener));
  }
  for (const auto& listener : listeners_) accept(*listener);
  // The work guard keeps io_.run() from returning while no handler is pending; close() releases
  // it.
  work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor());
  thread_ = std::thread([this] { io_.run(); });
  return true;
}

uint64_t TcpRelay::now_us() const {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - epoch_).count());
}

void TcpRelay::accept(Listener& listener) {
  listener.acceptor.async_accept([this, &listener](const asio::error_code& error, tcp::socket socket) {
    // operation_aborted comes from closing the acceptor, and then no new accept is armed.
    if (stopping_ || error == asio::error::operation_aborted) return;
    if (error) {
      if (listener.failure_logs.next()) spdlog::warn("{}: accept failed: {}", listener.name(), error.message());
    } else {
      // The listen port fills the high 32 bits and a per-listener connection count fills the low
      // 32, so every connection on every listener draws its own sequence. Example: the third
      // connection on port 5000 uses (5000 << 32) | 2.
      const uint64_t seed = derive_seed(seed_, (static_cast<uint64_t>(listener.listen_port) << 32) |
                                                   (listener.next_connection++ & 0xFFFFFFFFu));
      auto connection = std::make_shared<Connection>(*this, listener, std::move(socket), seed);
      bool admitted = false;
      {
        std::lock_guard lock(stats_mutex_);
        ++listener.accepted;
        // Past the limit the connection is never started; it is destroyed when this handler ends,
        // which closes the accepted socket.
        if (listener.live.size() < kMaxConnections) {
          listener.live.insert(connection);
          admitted = true;
        } else {
          ++listener.refused;
        }
      }
      if (admitted) {
        connection->start();
      } else if (listener.failure_logs.next()) {
        spdlog::warn("{}: {} connections already open, closing a new one", listener.name(), kMaxConnections);
      }
    }
    // The next accept is armed after every result, including a failed accept or a refused
    // connection.
    accept(listener);
  });
}

uint16_t TcpRelay::listen_port(size_t index) const {
  return index < listeners_.size() ? listeners_[index]->listen_port : 0;
}

std::vector<TcpMappingStats> TcpRelay::stats() const {
  // A single lock covers every listener, so the counts returned are one consistent snapshot.
  std::lock_guard lock(stats_mutex_);
  std::vector<TcpMappingStats> all;
  for (const auto& listener : listeners_) {
    TcpMappingStats stats;
    stats.mapping = listener->config;
    stats.listen_port = listener->listen_port;
    stats.accepted = listener->accepted;
    stats.refused = listener->refused;
    stats.connect_failures = listener->connect_failures;
    stats.open_connections = listener->live.size();
    // Totals are the closed connections' counters plus those of the connections still open.
    stats.up = listener->closed_up;
    stats.down = listener->closed_down;
    for (const auto& connection : listener->live) {
      stats.up.add(connection->up_counters());
      stats.down.add(connection->down_counters());
    }
    all.push_back(std::move(stats));
  }
  return all;
}

std::string TcpRelay::summary() const {
  std::string text;
  for (const TcpMappingStats& s : stats()) {
    text += fmt::format("tcp {} -> {}, {} connection{} ({} refused, {} failed to connect, {} open)\n",
                        endpoint_text(s.mapping.listen_address, s.listen_port),
                        endpoint_text(s.mapping.target_host, s.mapping.target_port), s.accepted,
                        s.accepted == 1 ? "" : "s", s.refused, s.connect_failures, s.open_connections);
    // The relay has no drops of its own for streams, so the defaulted RelayDrops adds zeros.
    text += fmt::format("  up   {}\n", counters_line(s.up));
    text += fmt::format("  down {}\n", counters_line(s.down));
  }
  return text;
}

nlohmann::json TcpRelay::summary_json() const {
  nlohmann::json all = nlohmann::json::array();
  for (const TcpMappingStats& s : stats()) {
    all.push_back({
        {"listen", endpoint_text(s.mapping.listen_address, s.listen_port)},
        {"target", endpoint_text(s.mapping.target_host, s.mapping.target_port)},
        {"accepted", s.accepted},
        {"refused", s.refused},
        {"connect_failures", s.connect_failures},
        {"up", counters_json(s.up)},
        {"down", counters_json(s.down)},
    });
  }
  return all;
}

void TcpRelay::close() {
  if (closed_.exchange(true)) return;
  // When the I/O thread runs, this is posted to it, so sockets are closed on the thread that owns
  // them rather than alongside its handlers.
  const auto close_all = [this] {
    stopping_ = true;
    for (const auto& listener : listeners_) {
      asio::error_code ignored;
      listener->acceptor.close(ignored);
      // A copy is iterated because each connection's close() erases itself from the live set and
      // takes stats_mutex_ itself.
      std::set<std::shared_ptr<Connection>> live;
      {
        std::lock_guard lock(stats_mutex_);
        live = listener->live;
      }
      for (const auto& connection : live) connection->close();
    }
  };
  if (thread_.joinable()) {
    // The thread runs what is left (the cancelled handlers) and returns.
    asio::post(io_, close_all);
    // Releasing the guard lets io_.run() return once the handlers left over from the closing have
    // run.
    work_.reset();
    thread_.join();
  } else {
    // Without a thread (open() failed or was never called), nothing else touches the sockets, so
    // everything is closed right here.
    close_all();
  }
}

}  // namespace vn::link_emulator
