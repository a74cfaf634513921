#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace asio {
class io_context;
}

namespace vn {

class InputInjector;

// Receives the launcher's sealed input datagrams on a UDP port, opens them
// with the session's input key, drops replays (a 64-record window) and
// injects the records. On stop it releases every key it saw pressed, the
// modifier keys and the mouse buttons, so that a session never leaves a key
// stuck. Receives run on the session's I/O threads, one at a time (a strand);
// the other operations belong to the session's thread.
class InputReceiver {
 public:
  // `io` and `injector` must outlive the receiver.
  InputReceiver(asio::io_context& io, InputInjector& injector);
  ~InputReceiver();  // stops
  InputReceiver(const InputReceiver&) = delete;
  InputReceiver& operator=(const InputReceiver&) = delete;

  // Takes a copy of the 32-byte input key (wiped when the receiver goes).
  // Any other length is refused (logged); every datagram is then dropped.
  bool set_key(const uint8_t* key, size_t length);

  // Binds 0.0.0.0:`port` and starts receiving. False (logged) on failure.
  bool start(uint16_t port);

  // Stops receiving, then releases what is held down. Harmless twice.
  void stop();

  // The bound port (the chosen one when started on port 0), 0 before start.
  uint16_t local_port() const;

  // Datagrams received, and records accepted by the replay window. Any thread.
  uint64_t received() const;
  uint64_t applied() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vn
