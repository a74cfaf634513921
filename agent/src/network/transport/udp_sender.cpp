#include "network/transport/udp_sender.h"

#include <spdlog/spdlog.h>
#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "core/base/clock.h"
#include "core/base/log_limit.h"
#include "network/transport/send_pacer.h"
#include "network/transport/strand_close.h"
#include "network/transport/udp_socket_options.h"

namespace vn::network {
namespace {

using asio::ip::udp;

constexpr std::array<uint8_t, 4> kProbeMagic{'V', 'N', 'P', '1'};
constexpr size_t kTokenProbeSize = kProbeMagic.size() + UdpSender::kProbeTokenSize;
constexpr size_t kProbeBufferSize = 64;
constexpr int kSendBufferBytes = 65536;
constexpr int kTypeOfService = 0xB8;  // DSCP 46, expedited forwarding
constexpr auto kMaxWaitSlice = std::chrono::milliseconds(100);

// Equal bytes, in time independent of where they differ.
bool same_bytes(const uint8_t* a, const uint8_t* b, size_t size) {
  uint8_t diff = 0;
  for (size_t i = 0; i < size; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// Shared with every pending handler, so that completions running after the
// UdpSender is gone touch only this.
struct UdpSender::State : std::enable_shared_from_this<State> {
  State(asio::io_context& context, std::string host_text, uint16_t port, uint16_t local, WriterFactory factory)
      : io(context),
        strand(asio::make_strand(context)),
        socket(context),
        pace_timer(strand),
        host(std::move(host_text)),
        destination_port(port),
        local_port(local),
        writer_factory(std::move(factory)) {}

  bool open();
  void set_probe_token(const uint8_t* data, size_t size);
  void start_probe_listening();
  bool wait_for_probe(int timeout_s, const std::function<bool()>& abort);
  void enqueue(const std::vector<Packet>& batch);
  void enqueue_datagrams(std::vector<Datagram>& datagrams);
  void set_pacing(uint64_t bytes_per_second, uint64_t burst_bytes);
  void close();

  // On the strand.
  void receive_probe();
  void on_probe(const asio::error_code& error, size_t size);
  bool probe_valid(size_t size) const;
  void send_chain();
  // Hands up to `limit` of the taken datagrams to the writer; false when the
  // socket's buffer is full.
  bool write_taken(size_t limit);
  // How many of the taken datagrams the pacer lets go now (all while off);
  // 0: the chain waits for credit.
  size_t paced_limit();
  // Resumes the chain after `wait_us`, when the pacer has credit again.
  void resume_after(uint64_t wait_us);
  // The buffer is full: the next taken datagram goes through an asynchronous
  // send, which waits for room inside the I/O context; its completion resumes
  // the chain.
  void send_next_when_room();
  void on_sent_when_room(const asio::error_code& error, size_t size);
  void count_refused(size_t count, const std::string& error);
  void count_handed(size_t count);

  bool is_probe_received() {
    std::lock_guard lock(probe_mutex);
    return probe_received;
  }
  // Cancels and closes the socket; only the first call of any thread does it.
  void close_socket_once() {
    // Never under a write of the chain, which may run on the producer's thread.
    std::lock_guard chain(chain_mutex);
    if (socket_closed.exchange(true)) return;
    cancel_pending_io(socket);
    pace_timer.cancel();
    asio::error_code ignored;
    socket.close(ignored);
  }

  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> strand;
  udp::socket socket;
  asio::steady_timer pace_timer;  // used on the strand
  const std::string host;
  const uint16_t destination_port;
  const uint16_t local_port;
  const WriterFactory writer_factory;
  std::unique_ptr<DatagramWriter> writer;  // made by open(); used on the strand
  HandedObserver handed_observer;          // set before the first enqueue

  // The send chain: whoever turns `sending` on runs it, the producer inline
  // or the strand after a wait for room; chain_mutex guards its state (and
  // keeps close() from closing the socket under a write). Lock order:
  // chain_mutex, then queue_mutex.
  std::mutex chain_mutex;
  std::vector<Datagram> taken;
  size_t taken_next = 0;  // the first of `taken` not yet handed
  std::vector<DatagramView> views;
  uint64_t handed_total = 0;
  bool waiting_for_room = false;  // an asynchronous send of taken[taken_next] is pending
  bool waiting_for_pace = false;  // the pace timer is armed
  SendPacer pacer;

  std::mutex endpoint_mutex;
  udp::endpoint destination;

  // Written only by the pending probe receive.
  std::array<uint8_t, kProbeBufferSize> probe_buffer{};
  udp::endpoint probe_source;

  std::mutex probe_mutex;
  std::condition_variable probe_cv;
  bool probe_received = false;

  // Set before listening starts; read by probe completions only.
  std::array<uint8_t, kProbeTokenSize> token{};
  bool token_set = false;

  mutable std::mutex queue_mutex;
  std::deque<Datagram> queue;

  std::atomic<bool> sending{false};
  std::atomic<bool> io_started{false};
  std::atomic<bool> socket_closed{false};
  std::atomic<bool> closed{false};

  std::atomic<uint64_t> bytes_sent{0};
  std::atomic<uint64_t> packets_sent{0};
  std::atomic<uint64_t> send_errors{0};

  std::atomic<uint64_t> recv_error_logs{0};
  std::atomic<uint64_t> invalid_probe_logs{0};
  std::atomic<uint64_t> send_error_logs{0};
  std::atomic<uint64_t> overflow_logs{0};
};

bool UdpSender::State::open() {
  try {
    const asio::ip::address address = asio::ip::make_address(host);
    {
      std::lock_guard lock(endpoint_mutex);
      destination = udp::endpoint(address, destination_port);
    }
    if (!socket.is_open()) socket.open(udp::v4());
    if (local_port != 0) {
      socket.bind(udp::endpoint(asio::ip::address_v4::any(), local_port));
      spdlog::debug("UDP sender bound to local port {}", local_port);
    }
    socket.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes));
    set_type_of_service(socket, kTypeOfService);
    ignore_port_unreachable(socket);
    // The writer never blocks; asynchronous receives and waits work as before.
    socket.non_blocking(true);
    const auto handle = static_cast<uintptr_t>(socket.native_handle());
    writer = writer_factory ? writer_factory(handle) : DatagramWriter::Create(handle);
    if (!writer) {
      spdlog::error("UDP sender open failed: no datagram writer");
      return false;
    }
    spdlog::debug("UDP sender sends with {}", writer->method());
    spdlog::info("UDP sender opened -> {}:{} (initial, will update on probe)", host, destination_port);
    return true;
  } catch (const std::exception& e) {
    spdlog::error("UDP sender open failed: {}", e.what());
    return false;
  }
}

void UdpSender::State::set_probe_token(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kProbeTokenSize) {
    spdlog::warn("UDP sender: probe token too short ({}B) — magic-only validation", size);
    token_set = false;
    return;
  }
  std::memcpy(token.data(), data, kProbeTokenSize);
  token_set = true;
}

void UdpSender::State::start_probe_listening() {
  spdlog::info("UDP sender: waiting for hole-punch probe on port {}...", local_port);
  io_started = true;
  asio::post(strand, [self = shared_from_this()] {
    // An unbound socket has no port to be probed on (and Windows fails its
    // receives at once, which would spin).
    if (self->local_port == 0) return;
    if (!self->is_probe_received() && self->socket.is_open()) self->receive_probe();
  });
}

void UdpSender::State::receive_probe() {
  socket.async_receive_from(
      asio::buffer(probe_buffer), probe_source,
      asio::bind_executor(strand, [self = shared_from_this()](const asio::error_code& error, size_t size) {
        self->on_probe(error, size);
      }));
}

void UdpSender::State::on_probe(const asio::error_code& error, size_t size) {
  // Windows reports a datagram longer than the buffer as an error; its first
  // bytes are in the buffer all the same, as on Linux, where it is cut silently.
  if (error == asio::error::message_size) {
    on_probe({}, probe_buffer.size());
    return;
  }
  // After the first probe only token probes are heard: each moves the stream
  // to where it came from, so a NAT that changes its mapping mid-session
  // (a new outside port) is followed. Without a token the first probe decides
  // for good, as anybody could send the magic.
  const bool first = !is_probe_received();
  if (!first && !token_set) return;
  if (error) {
    if (error == asio::error::operation_aborted || !socket.is_open()) return;
    if (log_occurrence(recv_error_logs)) spdlog::debug("UDP sender probe recv error: {} - retrying", error.message());
    receive_probe();
    return;
  }
  const std::string source_address = probe_source.address().to_string();
  if (!probe_valid(size)) {
    if (log_occurrence(invalid_probe_logs)) {
      spdlog::debug("UDP sender: ignoring invalid probe ({} bytes) from {}:{}", size, source_address,
                    probe_source.port());
    }
    receive_probe();
    return;
  }
  bool moved = true;
  {
    std::lock_guard lock(endpoint_mutex);
    moved = first || destination != probe_source;
    destination = probe_source;
  }
  if (moved) {
    spdlog::info("UDP sender: hole-punch probe received from {}:{} ({} bytes)", source_address, probe_source.port(),
                 size);
    spdlog::info("UDP sender: destination updated -> {}:{}", source_address, probe_source.port());
  }
  if (first) {
    std::lock_guard lock(probe_mutex);
    probe_received = true;
    probe_cv.notify_all();
  }
  if (token_set) receive_probe();
}

bool UdpSender::State::probe_valid(size_t size) const {
  size = std::min(size, probe_buffer.size());
  if (size < kProbeMagic.size() || !same_bytes(probe_buffer.data(), kProbeMagic.data(), kProbeMagic.size())) {
    return false;
  }
  if (!token_set) return true;
  return size == kTokenProbeSize && same_bytes(probe_buffer.data() + kProbeMagic.size(), token.data(), token.size());
}

bool UdpSender::State::wait_for_probe(int timeout_s, const std::function<bool()>& abort) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(probe_mutex);
  if (probe_received) return true;
  const bool has_deadline = timeout_s > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(has_deadline ? timeout_s : 0);
  for (;;) {
    if (abort) {
      // The predicate is the caller's code: never run it under our mutex.
      lock.unlock();
      const bool stop = abort();
      lock.lock();
      if (stop) {
        lock.unlock();
        spdlog::warn("UDP sender: probe wait aborted (session ending)");
        return false;
      }
    }
    const Clock::time_point now = Clock::now();
    if (has_deadline && now >= deadline) {
      lock.unlock();
      spdlog::warn("UDP sender: no probe received within {}s - using TCP-derived endpoint {}:{}", timeout_s, host,
                   destination_port);
      return false;
    }
    std::chrono::milliseconds slice = kMaxWaitSlice;
    if (has_deadline) {
      const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      slice = std::clamp(remaining, std::chrono::milliseconds(1), kMaxWaitSlice);
    }
    if (probe_received) return true;  // arrived while the predicate ran
    probe_cv.wait_for(lock, slice);
    if (probe_received) return true;
  }
}

void UdpSender::State::enqueue(const std::vector<Packet>& batch) {
  // The datagrams are built before locking, so the send chain waits only for
  // the moves.
  std::vector<Datagram> datagrams;
  datagrams.reserve(batch.size());
  for (const Packet& packet : batch) {
    Datagram& datagram = datagrams.emplace_back(PacketHeader::kSize + packet.payload.size());
    packet.header.serialize_to(datagram.data());
    if (!packet.payload.empty()) {
      std::memcpy(datagram.data() + PacketHeader::kSize, packet.payload.data(), packet.payload.size());
    }
  }
  enqueue_datagrams(datagrams);
}

void UdpSender::State::enqueue_datagrams(std::vector<Datagram>& datagrams) {
  size_t dropped = 0;
  bool run_chain_here = false;
  {
    std::lock_guard lock(queue_mutex);
    if (queue.size() > MAX_QUEUE) {
      dropped = queue.size() - MAX_QUEUE;
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    for (Datagram& datagram : datagrams) queue.push_back(std::move(datagram));
    io_started = true;
    bool expected = false;
    run_chain_here = sending.compare_exchange_strong(expected, true);
  }
  datagrams.clear();
  if (dropped > 0 && log_occurrence(overflow_logs)) {
    spdlog::warn("UDP sender: queue overflow, dropped {} stale packets", dropped);
  }
  // An idle chain is started right here: the writes never block, and the
  // datagrams reach the kernel without waiting for an I/O thread to wake.
  if (run_chain_here) send_chain();
}

// Takes up to kMaxDatagramsPerWrite datagrams at a time and hands them over
// until the queue is empty or the socket's buffer is full.
void UdpSender::State::send_chain() {
  std::lock_guard chain(chain_mutex);
  if (waiting_for_room || waiting_for_pace) return;  // its completion goes on
  for (;;) {
    if (socket_closed.load() || !socket.is_open()) {
      taken.clear();
      taken_next = 0;
      std::lock_guard lock(queue_mutex);
      sending = false;
      return;
    }
    if (taken_next == taken.size()) {
      taken.clear();
      taken_next = 0;
      std::lock_guard lock(queue_mutex);
      if (queue.empty()) {
        sending = false;
        return;
      }
      const size_t count = std::min(queue.size(), kMaxDatagramsPerWrite);
      for (size_t i = 0; i < count; ++i) {
        taken.push_back(std::move(queue.front()));
        queue.pop_front();
      }
    }
    const size_t limit = paced_limit();
    if (limit == 0) {
      resume_after(pacer.wait_us(now_us()));
      return;
    }
    if (!write_taken(limit)) {
      send_next_when_room();
      return;
    }
  }
}

size_t UdpSender::State::paced_limit() {
  const size_t remaining = taken.size() - taken_next;
  if (!pacer.enabled()) return remaining;
  const uint64_t now = now_us();
  if (!pacer.may_send(now)) return 0;
  // A datagram goes while any credit is left, the last one into debt.
  const uint64_t credit = pacer.credit_bytes();
  uint64_t planned = 0;
  size_t count = 0;
  while (count < remaining && (count == 0 || planned < credit)) planned += taken[taken_next + count++].size();
  return count;
}

void UdpSender::State::resume_after(uint64_t wait_us) {
  waiting_for_pace = true;
  asio::post(strand, [self = shared_from_this(), wait_us] {
    {
      std::lock_guard chain(self->chain_mutex);
      if (!self->socket_closed.load() && self->socket.is_open()) {
        self->pace_timer.expires_after(std::chrono::microseconds(wait_us));
        self->pace_timer.async_wait(asio::bind_executor(self->strand, [self](const asio::error_code&) {
          {
            std::lock_guard resumed(self->chain_mutex);
            self->waiting_for_pace = false;
          }
          self->send_chain();  // cancelled: closed, which the chain sees
        }));
        return;
      }
      self->waiting_for_pace = false;
    }
    self->send_chain();  // closed meanwhile: ends the chain
  });
}

bool UdpSender::State::write_taken(size_t limit) {
  udp::endpoint target;
  {
    std::lock_guard lock(endpoint_mutex);
    target = destination;
  }
  views.clear();
  const size_t end = taken_next + std::min(limit, taken.size() - taken_next);
  for (size_t i = taken_next; i < end; ++i) views.push_back({taken[i].data(), taken[i].size()});
  size_t offset = 0;
  while (offset < views.size()) {
    const DatagramWriteResult result =
        writer->write(std::span<const DatagramView>(views).subspan(offset), target.data(), target.size());
    uint64_t bytes = 0;
    for (size_t i = 0; i < result.accepted; ++i) bytes += views[offset + i].size;
    if (result.accepted > 0) {
      bytes_sent.fetch_add(bytes);
      packets_sent.fetch_add(result.accepted);
      pacer.consume(bytes);
    }
    if (result.refused > 0) count_refused(result.refused, result.error);
    const size_t handed = result.accepted + result.refused;
    offset += handed;
    count_handed(handed);
    if (result.would_block || handed == 0) return false;
  }
  return true;
}

// A wait for writability (epoll's edge) could miss the moment room appeared
// between the refused write and the wait; the I/O context's own send tries
// again under its lock and cannot.
void UdpSender::State::send_next_when_room() {
  waiting_for_room = true;
  // Socket operations start on the strand (the probe receive is there too).
  // taken[taken_next] stays put until the completion: nothing else touches
  // `taken` while waiting_for_room is set.
  asio::post(strand, [self = shared_from_this()] {
    {
      std::lock_guard chain(self->chain_mutex);
      if (!self->socket_closed.load() && self->socket.is_open()) {
        udp::endpoint target;
        {
          std::lock_guard lock(self->endpoint_mutex);
          target = self->destination;
        }
        self->socket.async_send_to(
            asio::buffer(self->taken[self->taken_next]), target,
            asio::bind_executor(self->strand, [self](const asio::error_code& error, size_t size) {
              self->on_sent_when_room(error, size);
            }));
        return;
      }
      self->waiting_for_room = false;
    }
    self->send_chain();  // closed meanwhile: ends the chain
  });
}

void UdpSender::State::on_sent_when_room(const asio::error_code& error, size_t size) {
  {
    std::lock_guard chain(chain_mutex);
    waiting_for_room = false;
    if (error != asio::error::operation_aborted) {  // aborted: closed, which the chain sees
      if (error) {
        count_refused(1, error.message());
      } else {
        bytes_sent.fetch_add(size);
        packets_sent.fetch_add(1);
        pacer.consume(size);
      }
      count_handed(1);
    }
  }
  send_chain();
}

void UdpSender::State::set_pacing(uint64_t bytes_per_second, uint64_t burst_bytes) {
  std::lock_guard chain(chain_mutex);
  pacer.set_rate(bytes_per_second, burst_bytes);
}

void UdpSender::State::count_handed(size_t count) {
  if (count == 0) return;
  taken_next += count;
  handed_total += count;
  if (handed_observer) handed_observer(handed_total);
}

void UdpSender::State::count_refused(size_t count, const std::string& error) {
  for (size_t i = 0; i < count; ++i) {
    send_errors.fetch_add(1);
    if (log_occurrence(send_error_logs)) spdlog::warn("UDP send error: {}", error);
  }
}

void UdpSender::State::close() {
  if (closed.exchange(true)) return;
  close_on_strand(io, strand, io_started, [self = shared_from_this()] { self->close_socket_once(); });
  {
    std::lock_guard lock(queue_mutex);
    queue.clear();
    sending = false;
  }
  {
    std::lock_guard lock(probe_mutex);
    probe_cv.notify_all();
  }
  spdlog::info("UDP sender closed");
}

UdpSender::UdpSender(asio::io_context& io, std::string host, uint16_t port, uint16_t local_port,
                     WriterFactory writer_factory)
    : state_(std::make_shared<State>(io, std::move(host), port, local_port, std::move(writer_factory))) {}

UdpSender::~UdpSender() {
  close();
}

bool UdpSender::open() {
  return state_->open();
}

void UdpSender::set_probe_token(const uint8_t* data, size_t size) {
  state_->set_probe_token(data, size);
}

void UdpSender::start_probe_listening() {
  state_->start_probe_listening();
}

bool UdpSender::wait_for_probe(int timeout_s, const std::function<bool()>& abort) {
  return state_->wait_for_probe(timeout_s, abort);
}

void UdpSender::enqueue(const std::vector<Packet>& batch) {
  state_->enqueue(batch);
}

void UdpSender::enqueue_datagrams(std::vector<Datagram>& datagrams) {
  state_->enqueue_datagrams(datagrams);
}

void UdpSender::set_pacing(uint64_t bytes_per_second, uint64_t burst_bytes) {
  state_->set_pacing(bytes_per_second, burst_bytes);
}

void UdpSender::set_handed_observer(HandedObserver observer) {
  state_->handed_observer = std::move(observer);
}

void UdpSender::close() {
  state_->close();
}

uint64_t UdpSender::bytes_sent() const {
  return state_->bytes_sent.load();
}

uint64_t UdpSender::packets_sent() const {
  return state_->packets_sent.load();
}

uint64_t UdpSender::send_errors() const {
  return state_->send_errors.load();
}

size_t UdpSender::queued() const {
  std::lock_guard lock(state_->queue_mutex);
  return state_->queue.size();
}

}  // namespace vn::network
