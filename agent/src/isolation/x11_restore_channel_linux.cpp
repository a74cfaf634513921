/*
 * Writes MapWindow requests by hand onto the socket of an XCB connection. open() connects only to
 * get that descriptor, and map() builds requests in batches of at most 64 and waits after each
 * batch for the server's answer. The descriptor is atomic, so map() reads it with a plain load
 * while open() and close() set it.
 */
#include "isolation/x11_restore_channel_linux.h"

#include <xcb/xcb.h>

#include <cstring>

#include "core/base/x11_round_trip_linux.h"

namespace vn::isolation {
namespace {

constexpr uint8_t kMapWindowOpcode = 8;
constexpr size_t kMapWindowBytes = 8;
constexpr size_t kRequestsPerSend = 64;
// Each batch's exchange (room in the socket buffer, then the reply), at most.
constexpr long kExchangeBudgetMs = 2000;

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
  if (connection_ != nullptr) xcb_disconnect(connection_);  // sends nothing: closes the socket
  connection_ = nullptr;
}

bool X11RestoreChannel::map(const uint32_t* windows, size_t count) const {
  const int fd = fd_.load();
  if (fd < 0) return false;
  // One batch on the stack: 64 requests of 8 bytes is 512 bytes.
  unsigned char requests[kRequestsPerSend * kMapWindowBytes];
  for (size_t first = 0; first < count; first += kRequestsPerSend) {
    // For 130 windows the batches are 64, 64 and 2.
    const size_t batch = count - first < kRequestsPerSend ? count - first : kRequestsPerSend;
    for (size_t i = 0; i < batch; ++i) {
      unsigned char* request = requests + i * kMapWindowBytes;
      // 8 bytes are 2 units, written in host byte order, which is the order XCB announced at
      // set-up.
      const uint16_t length = kMapWindowBytes / 4;  // in 4-byte units
      request[0] = kMapWindowOpcode;
      request[1] = 0;
      std::memcpy(request + 2, &length, sizeof(length));
      std::memcpy(request + 4, &windows[first + i], sizeof(uint32_t));
    }
    // The first failed or timed-out exchange ends the call, and windows in later batches stay
    // unmapped.
    if (!x11_send_and_await(fd, requests, batch * kMapWindowBytes, kExchangeBudgetMs)) return false;
  }
  return true;
}

}  // namespace vn::isolation
