#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct xcb_connection_t;

namespace vn::isolation {

// A second connection to the X server that only ever carries MapWindow
// requests, written as raw bytes to its socket, so that the windows the
// isolation minimised can be brought back from a fatal-signal handler, where
// neither Xlib nor XCB may be called (they allocate and lock).
//
// The requests (8 bytes each, in the client's byte order, as XCB set the
// connection up) are built in a stack buffer and handed to
// x11_send_and_await(), which waits until the server has handled them. Sound
// because the connection carries nothing else after its set-up: its byte
// stream is at a request boundary whenever map() runs, and what comes back is
// BadWindow errors for windows closed since and the one reply.
class X11RestoreChannel {
 public:
  X11RestoreChannel() = default;
  ~X11RestoreChannel() { close(); }
  X11RestoreChannel(const X11RestoreChannel&) = delete;
  X11RestoreChannel& operator=(const X11RestoreChannel&) = delete;

  // Connects to display `name` (null: $DISPLAY). False when it cannot.
  bool open(const char* name);
  // Disconnects. Not concurrently with map().
  void close();
  bool is_open() const { return fd_.load() >= 0; }

  // Maps `windows` (iconified ones come back), waiting up to two seconds per
  // 64 windows for the server's answer: true when it came. Async-signal-safe:
  // no allocation, no lock; send, recv and poll on the socket.
  bool map(const uint32_t* windows, size_t count) const;

 private:
  xcb_connection_t* connection_ = nullptr;
  std::atomic<int> fd_{-1};
};

}  // namespace vn::isolation
