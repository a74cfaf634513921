#pragma once

#include <array>
#include <atomic>
#include <cstdint>

struct xcb_connection_t;

namespace vn {

// A second connection to the X server that only ever carries XTest
// KeyRelease and ButtonRelease requests, written as raw bytes to its socket,
// so that held keys and buttons can be let go from a fatal-signal handler.
//
// Xlib cannot be called there (it allocates and locks, and the crashed thread
// may hold its lock), so the requests (xXTestFakeInputReq, 36 bytes each) are
// built in a stack buffer and sent with send(2). That is sound because the
// connection carries nothing else after its set-up: its byte stream is at a
// request boundary whenever release() runs, and the only reply on it is the
// one release() asks for. It is an XCB connection, not an Xlib one, because
// closing an Xlib display syncs with the server, which would wait for a reply
// whose sequence number the raw requests have moved; xcb_disconnect() only
// closes the socket.
class XTestReleaseChannel {
 public:
  XTestReleaseChannel() = default;
  ~XTestReleaseChannel() { close(); }
  XTestReleaseChannel(const XTestReleaseChannel&) = delete;
  XTestReleaseChannel& operator=(const XTestReleaseChannel&) = delete;

  // Connects to display `name`; `xtest_opcode` is the XTEST extension's major
  // opcode on that server. False when it cannot connect.
  bool open(const char* name, uint8_t xtest_opcode);

  // Disconnects. Not concurrently with release().
  void close();

  bool is_open() const { return fd_.load() >= 0; }

  // Sends a KeyRelease for each keycode set in `keycodes` (bit k of word k/64;
  // keycodes below 8 do not exist and are skipped) and a ButtonRelease for each
  // button set in `buttons` (bit 0 = button 1), then a GetInputFocus request,
  // and waits for its reply: true when it came, that is when the server has
  // handled the releases. Async-signal-safe: no allocation, no lock, no Xlib;
  // send, recv and poll on the socket, two seconds at most in all.
  // One call at a time (each awaits the one reply it asked for); any thread.
  bool release(const std::array<uint64_t, 4>& keycodes, uint8_t buttons) const;

 private:
  xcb_connection_t* connection_ = nullptr;
  std::atomic<int> fd_{-1};
  uint8_t opcode_ = 0;
};

}  // namespace vn
