#include "core/base/x11_round_trip_linux.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdint>
#include <cstring>

namespace vn {
namespace {

// The core GetInputFocus request: the cheapest one with a reply.
constexpr uint8_t kGetInputFocusOpcode = 43;
constexpr size_t kGetInputFocusBytes = 4;
// Every event, error and reply the server sends starts with 32 bytes.
constexpr size_t kServerPacketBytes = 32;
constexpr uint8_t kReplyType = 1;
constexpr uint8_t kGenericEventType = 35;

long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until `fd` is ready for `events` or the deadline passes; false then.
bool wait_ready(int fd, short events, long deadline_ms) {
  const long left = deadline_ms - now_ms();
  if (left <= 0) return false;
  pollfd ready{fd, events, 0};
  poll(&ready, 1, static_cast<int>(left));
  return true;
}

// send(2) until done: retried on EINTR, waits on a full buffer until the
// deadline. MSG_NOSIGNAL: a closed connection is an error, not SIGPIPE.
bool send_all(int fd, const unsigned char* data, size_t size, long deadline_ms) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline_ms)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads what the server sends until the first reply; events and errors are
// skipped, generic events with their extra bytes.
bool await_reply(int fd, long deadline_ms) {
  unsigned char packet[kServerPacketBytes];
  size_t have = 0;
  size_t skip = 0;  // bytes beyond 32 of a generic event
  for (;;) {
    unsigned char discard[256];
    unsigned char* into = skip > 0 ? discard : packet + have;
    const size_t want = skip > 0 ? (skip < sizeof(discard) ? skip : sizeof(discard)) : kServerPacketBytes - have;
    const ssize_t got = recv(fd, into, want, MSG_DONTWAIT);
    if (got > 0) {
      if (skip > 0) {
        skip -= static_cast<size_t>(got);
        continue;
      }
      have += static_cast<size_t>(got);
      if (have < kServerPacketBytes) continue;
      have = 0;
      if (packet[0] == kReplyType) return true;
      if ((packet[0] & 0x7F) == kGenericEventType) {
        uint32_t extra_words = 0;
        std::memcpy(&extra_words, packet + 4, sizeof(extra_words));
        skip = size_t{extra_words} * 4;
      }
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLIN, deadline_ms)) return false;
    } else {
      return false;  // closed or broken
    }
  }
}

}  // namespace

bool x11_send_and_await(int fd, const unsigned char* requests, size_t size, long budget_ms) {
  if (fd < 0) return false;
  const long deadline_ms = now_ms() + budget_ms;
  // The server handles a client's requests in order: its reply to this one
  // means the requests before it are done.
  unsigned char get_input_focus[kGetInputFocusBytes] = {kGetInputFocusOpcode, 0, 0, 0};
  const uint16_t length = kGetInputFocusBytes / 4;
  std::memcpy(get_input_focus + 2, &length, sizeof(length));
  return send_all(fd, requests, size, deadline_ms) &&
         send_all(fd, get_input_focus, sizeof(get_input_focus), deadline_ms) && await_reply(fd, deadline_ms);
}

}  // namespace vn
