#include "input_sender.h"

#include <asio/buffer.hpp>

namespace vn::launcher {

InputSender::InputSender(asio::io_context& io, std::span<const uint8_t, kInputKeySize> key, uint16_t first_seq)
    : socket_(io), sealer_(key, first_seq) {}

InputSender::~InputSender() {
  close();
}

bool InputSender::open(const asio::ip::udp::endpoint& agent, std::string& error) {
  asio::error_code ec;
  socket_.open(agent.protocol(), ec);
  if (!ec) socket_.non_blocking(true, ec);
  if (ec) {
    error = "cannot open the input socket: " + ec.message();
    close();
    return false;
  }
  agent_ = agent;
  return true;
}

bool InputSender::send(const InputPacket& packet) {
  if (!socket_.is_open()) {
    last_error_ = "input socket not open";
    return false;
  }
  const auto datagram = sealer_.seal(packet);
  asio::error_code ec;
  // Not connected: an ICMP "port unreachable" from an agent that is not
  // listening yet then cannot fail the sends that follow.
  socket_.send_to(asio::buffer(datagram), agent_, 0, ec);
  if (ec) {
    last_error_ = "input record not sent: " + ec.message();
    return false;
  }
  ++records_sent_;
  return true;
}

void InputSender::close() {
  asio::error_code ignored;
  if (socket_.is_open()) socket_.close(ignored);
}

}  // namespace vn::launcher
