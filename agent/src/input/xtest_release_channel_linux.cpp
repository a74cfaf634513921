#include "input/xtest_release_channel_linux.h"

#include <X11/X.h>
#include <X11/Xmd.h>
#include <X11/extensions/xtestproto.h>
#include <xcb/xcb.h>

#include <cstring>

#include "core/base/x11_round_trip_linux.h"

namespace vn {
namespace {

static_assert(sizeof(xXTestFakeInputReq) == sz_xXTestFakeInputReq);
static_assert(std::atomic<int>::is_always_lock_free);

// Every keycode an X server can have, and buttons 1 to 8.
constexpr size_t kMaxReleases = 256 + 8;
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
  unsigned char requests[kMaxReleases * sz_xXTestFakeInputReq];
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
  // Awaited, so that a process that ends right after cannot take the releases
  // with it (a server that sees a client hang up drops what it has not read yet).
  return x11_send_and_await(fd_.load(), requests, used, kExchangeBudgetMs);
}

}  // namespace vn
