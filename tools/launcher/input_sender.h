#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <span>
#include <string>

#include "input/input_packet.h"
#include "input_sealer.h"

namespace vn::launcher {

// Sends input records to the agent's input port (UDP port_base+2): numbered
// and sealed by an InputSealer (which holds the key), one datagram each, from
// a non-blocking socket of its own so that a full send buffer drops a record
// rather than stalling the caller. Used on the I/O context's thread only.
class InputSender {
 public:
  InputSender(asio::io_context& io, std::span<const uint8_t, kInputKeySize> key,
              uint16_t first_seq = InputSealer::random_first_seq());
  ~InputSender();
  InputSender(const InputSender&) = delete;
  InputSender& operator=(const InputSender&) = delete;

  // Opens the socket for datagrams to `agent`. False with `error` set.
  bool open(const asio::ip::udp::endpoint& agent, std::string& error);
  // Seals and sends one record. False (the reason in last_error()) when the
  // sender is not open or the socket refused the datagram; in the latter case
  // its seq is used up, which the agent's replay window tolerates.
  bool send(const InputPacket& packet);
  uint64_t records_sent() const { return records_sent_; }
  const std::string& last_error() const { return last_error_; }
  // Closes the socket; closing twice is harmless.
  void close();

 private:
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint agent_;
  InputSealer sealer_;
  uint64_t records_sent_ = 0;
  std::string last_error_;
};

}  // namespace vn::launcher
