#include "isolation/x11_restore_channel_linux.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstring>

namespace vn::isolation {
namespace {

constexpr uint8_t kMapWindowOpcode = 8;
constexpr uint8_t kGetInputFocusOpcode = 43;
constexpr size_t kRequestsPerSend = 64;
constexpr int kWaitMs = 2000;

int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Sends all of `bytes` before `deadline_ms`. Async-signal-safe.
bool send_all(int fd, const uint8_t* bytes, size_t length, int64_t deadline_ms) {
  while (length > 0) {
    const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes += sent;
      length -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int64_t left = deadline_ms - now_ms();
      pollfd writable{fd, POLLOUT, 0};
      if (left <= 0 || poll(&writable, 1, static_cast<int>(left)) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

bool X11RestoreChannel::open(const char* name) {
  close();
  connection_ = xcb_connect(name, nullptr);
  if (connection_ == nullptr || xcb_connection_has_error(connection_) != 0) {
    close();
    return false;
  }
  fd_.store(xcb_get_file_descriptor(connection_));
  return true;
}

void X11RestoreChannel::close() {
  fd_.store(-1);
  if (connection_ != nullptr) xcb_disconnect(connection_);
  connection_ = nullptr;
}

bool X11RestoreChannel::map(const uint32_t* windows, size_t count) const {
  const int fd = fd_.load();
  if (fd < 0) return false;
  const int64_t deadline = now_ms() + kWaitMs;

  uint8_t requests[kRequestsPerSend * 8];
  for (size_t first = 0; first < count; first += kRequestsPerSend) {
    const size_t batch = count - first < kRequestsPerSend ? count - first : kRequestsPerSend;
    for (size_t i = 0; i < batch; ++i) {
      uint8_t* request = requests + i * 8;
      const uint16_t length = 2;  // in 4-byte units
      request[0] = kMapWindowOpcode;
      request[1] = 0;
      std::memcpy(request + 2, &length, sizeof(length));
      std::memcpy(request + 4, &windows[first + i], sizeof(uint32_t));
    }
    if (!send_all(fd, requests, batch * 8, deadline)) return false;
  }
  uint8_t focus_request[4] = {kGetInputFocusOpcode, 0, 0, 0};
  const uint16_t focus_length = 1;
  std::memcpy(focus_request + 2, &focus_length, sizeof(focus_length));
  if (!send_all(fd, focus_request, sizeof(focus_request), deadline)) return false;

  // Errors and the reply are 32 bytes each (GetInputFocus has no extra data);
  // the reply starts with 1.
  uint8_t packet[32];
  size_t have = 0;
  for (;;) {
    const int64_t left = deadline - now_ms();
    pollfd readable{fd, POLLIN, 0};
    if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t got = recv(fd, packet + have, sizeof(packet) - have, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
    if (have < sizeof(packet)) continue;
    if (packet[0] == 1) return true;
    have = 0;  // an error (a window closed since): the next packet
  }
}

}  // namespace vn::isolation
