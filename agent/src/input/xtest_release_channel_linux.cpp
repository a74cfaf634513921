#include "input/xtest_release_channel_linux.h"

#include <X11/X.h>
#include <X11/Xmd.h>
#include <X11/extensions/xtestproto.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <xcb/xcb.h>

#include <cstring>

namespace vn {
namespace {

static_assert(sizeof(xXTestFakeInputReq) == sz_xXTestFakeInputReq);
static_assert(std::atomic<int>::is_always_lock_free);

// Every keycode an X server can have, and buttons 1 to 8.
constexpr size_t kMaxReleases = 256 + 8;
// The core GetInputFocus request: the cheapest one with a reply.
constexpr uint8_t kGetInputFocusOpcode = 43;
constexpr size_t kGetInputFocusBytes = 4;
// Every event, error and reply the server sends starts with 32 bytes.
constexpr size_t kServerPacketBytes = 32;
constexpr uint8_t kReplyType = 1;
constexpr uint8_t kGenericEventType = 35;
// The whole exchange (room in the socket buffer, then the reply), at most.
constexpr long kExchangeBudgetMs = 2000;

size_t add_release(unsigned char* out, uint8_t opcode, uint8_t type, uint8_t detail) {
  xXTestFakeInputReq request;
  std::memset(&request, 0, sizeof(request));
  request.reqType = opcode;
  request.xtReqType = X_XTestFakeInput;
  request.length = sz_xXTestFakeInputReq / 4;  // in 4-byte units, in the client's byte order
  request.type = type;
  request.detail = detail;
  request.time = CurrentTime;  // no delay
  request.root = None;
  std::memcpy(out, &request, sizeof(request));
  return sizeof(request);
}

size_t add_get_input_focus(unsigned char* out) {
  const uint16_t length = kGetInputFocusBytes / 4;
  out[0] = kGetInputFocusOpcode;
  out[1] = 0;
  std::memcpy(out + 2, &length, sizeof(length));
  return kGetInputFocusBytes;
}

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

// Reads what the server sends until the first reply, the one to the
// connection's only request that has one; events and errors (a BadValue for
// a keycode the server lacks, say) are skipped.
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

bool XTestReleaseChannel::open(const char* name, uint8_t xtest_opcode) {
  close();
  xcb_connection_t* connection = xcb_connect(name, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return false;
  }
  connection_ = connection;
  opcode_ = xtest_opcode;
  fd_.store(xcb_get_file_descriptor(connection));
  return true;
}

void XTestReleaseChannel::close() {
  fd_.store(-1);
  if (connection_ != nullptr) xcb_disconnect(connection_);  // sends nothing: closes the socket
  connection_ = nullptr;
}

bool XTestReleaseChannel::release(const std::array<uint64_t, 4>& keycodes, uint8_t buttons) const {
  const int fd = fd_.load();
  if (fd < 0) return false;
  const long deadline_ms = now_ms() + kExchangeBudgetMs;
  unsigned char requests[kMaxReleases * sz_xXTestFakeInputReq + kGetInputFocusBytes];
  size_t used = 0;
  for (unsigned keycode = 8; keycode < 256; ++keycode) {
    if (((keycodes[keycode / 64] >> (keycode % 64)) & 1) != 0) {
      used += add_release(requests + used, opcode_, KeyRelease, static_cast<uint8_t>(keycode));
    }
  }
  for (unsigned button = 1; button <= 8; ++button) {
    if ((buttons & (1u << (button - 1))) != 0) {
      used += add_release(requests + used, opcode_, ButtonRelease, static_cast<uint8_t>(button));
    }
  }
  // The server handles a client's requests in order: its reply to this one
  // means the releases are done, so a process that ends right after cannot
  // take them with it (a server that sees a client hang up drops what it has
  // not read yet).
  used += add_get_input_focus(requests + used);
  return send_all(fd, requests, used, deadline_ms) && await_reply(fd, deadline_ms);
}

}  // namespace vn
