#pragma once

#include <cstddef>

namespace vn {

// Writes raw X11 requests to a connection's socket and waits until the server
// has handled them: a GetInputFocus request follows them, and its reply (the
// first reply on the connection: the caller's requests must have none) means
// the server got that far. Events and errors (a BadWindow for a window closed
// since, say) on the way are skipped.
//
// For connections that carry nothing else after their set-up (the byte stream
// is then at a request boundary), written to from a fatal-signal handler:
// async-signal-safe, with no allocation and no lock; send, recv and poll only,
// `budget_ms` in all. `requests` are in the client's byte order and may hold
// up to `size` bytes; false when the socket broke or the time ran out.
bool x11_send_and_await(int fd, const unsigned char* requests, size_t size, long budget_ms);

}  // namespace vn
