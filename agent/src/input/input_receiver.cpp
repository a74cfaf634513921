#include "input/input_receiver.h"

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <array>

#include "core/base/log_limit.h"
#include "input/input_dispatcher.h"
#include "input/input_packet.h"
#include "input/replay_window.h"
#include "network/transport/strand_close.h"
#include "network/transport/udp_socket_options.h"

namespace vn {
namespace {

using asio::ip::udp;

constexpr int kReceiveBufferBytes = 65536;

// "no decryption key" is said once per process, however many sessions.
std::atomic<bool> g_no_key_logged{false};

}  // namespace

// Shared with the pending receive, so that a completion running after the
// InputReceiver is gone touches only this.
struct InputReceiver::State : std::enable_shared_from_this<State> {
  State(asio::io_context& context, InputInjector& injector)
      : io(context), strand(asio::make_strand(context)), socket(context), dispatcher(injector) {}
  ~State() { sodium_memzero(key.data(), key.size()); }

  // On the strand.
  void receive();
  void on_receive(const asio::error_code& error, size_t size);
  void handle_datagram(size_t size);

  // Cancels and closes the socket; only the first call of any thread does it.
  void close_socket_once() {
    if (socket_closed.exchange(true)) return;
    network::cancel_pending_io(socket);
    asio::error_code ignored;
    socket.close(ignored);
  }

  asio::io_context& io;
  network::IoStrand strand;
  udp::socket socket;
  InputDispatcher dispatcher;

  // Set before start; read by the receive path.
  std::array<uint8_t, kInputKeySize> key{};
  bool key_set = false;

  // Written only by the pending receive.
  std::array<uint8_t, kInputReceiveBufferSize> buffer{};
  udp::endpoint source;
  ReplayWindow window;

  std::atomic<bool> running{false};
  std::atomic<bool> io_started{false};
  std::atomic<bool> socket_closed{false};
  std::atomic<bool> stopped{false};
  uint16_t port = 0;

  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> applied{0};
  std::atomic<uint64_t> recv_error_logs{0};
};

void InputReceiver::State::receive() {
  socket.async_receive_from(
      asio::buffer(buffer), source,
      asio::bind_executor(strand, [self = shared_from_this()](const asio::error_code& error, size_t size) {
        self->on_receive(error, size);
      }));
}

void InputReceiver::State::on_receive(const asio::error_code& error, size_t size) {
  if (error == asio::error::operation_aborted) return;
  if (error) {
    if (log_occurrence(recv_error_logs)) {
      spdlog::warn("InputReceiver: recv error: {} - re-arming listener", error.message());
    }
    if (!running || !socket.is_open()) return;
    receive();
    return;
  }
  if (!running) return;
  handle_datagram(size);
  receive();
}

void InputReceiver::State::handle_datagram(size_t size) {
  ++received;
  if (!key_set) {
    if (!g_no_key_logged.exchange(true)) spdlog::error("InputReceiver: no decryption key — dropping all input packets");
    return;
  }
  InputPacket packet;
  const InputOpenResult opened = open_input_datagram(key, std::span<const uint8_t>(buffer.data(), size), &packet);
  if (opened == InputOpenResult::auth_failed) {
    spdlog::trace("InputReceiver: decryption failed (auth)");
    return;
  }
  if (opened != InputOpenResult::ok) return;
  if (!window.accept(packet.seq)) return;
  if (!dispatcher.dispatch(packet)) {
    spdlog::trace("InputReceiver: late record {} dropped: a newer one already set that state", packet.seq);
    return;
  }
  ++applied;
}

InputReceiver::InputReceiver(asio::io_context& io, InputInjector& injector)
    : state_(std::make_shared<State>(io, injector)) {}

InputReceiver::~InputReceiver() { stop(); }

bool InputReceiver::set_key(const uint8_t* key, size_t length) {
  if (key == nullptr || length != kInputKeySize) {
    spdlog::error("InputReceiver: invalid key size {}", key == nullptr ? 0 : length);
    return false;
  }
  std::copy(key, key + kInputKeySize, state_->key.begin());
  state_->key_set = true;
  return true;
}

bool InputReceiver::start(uint16_t port) {
  State& s = *state_;
  try {
    if (!s.socket.is_open()) s.socket.open(udp::v4());
    s.socket.set_option(asio::socket_base::reuse_address(true));
    s.socket.set_option(asio::socket_base::receive_buffer_size(kReceiveBufferBytes));
    s.socket.bind(udp::endpoint(asio::ip::address_v4::any(), port));
    s.port = s.socket.local_endpoint().port();
    s.running = true;
    s.io_started = true;
    asio::post(s.strand, [self = state_] { self->receive(); });
    spdlog::info("InputReceiver: listening on UDP port {}", s.port);
    return true;
  } catch (const std::exception& e) {
    spdlog::error("InputReceiver: start failed: {}", e.what());
    return false;
  }
}

void InputReceiver::stop() {
  State& s = *state_;
  if (s.stopped.exchange(true)) return;
  s.running = false;
  network::close_on_strand(s.io, s.strand, s.io_started, [self = state_] { self->close_socket_once(); });
  s.dispatcher.release_pressed_keys();
  spdlog::info("InputReceiver: stopped ({} received, {} applied)", s.received.load(), s.applied.load());
}

uint16_t InputReceiver::local_port() const { return state_->port; }

uint64_t InputReceiver::received() const { return state_->received.load(); }

uint64_t InputReceiver::applied() const { return state_->applied.load(); }

}  // namespace vn
