#pragma once

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <functional>

namespace vn::network {

using IoStrand = asio::strand<asio::io_context::executor_type>;

// How long a close waits for the socket's strand before closing from the
// calling thread.
inline constexpr std::chrono::seconds kStrandCloseWait{2};

// Runs `close` (which cancels and closes a socket whose handlers run on
// `strand`) so that it does not race a handler: on the strand, waiting up to
// `wait` for it. Runs it on the calling thread instead when no I/O was ever
// started, when `io` has stopped, when the caller is on the strand already,
// or when the strand did not get to it in time (stuck, or its threads gone).
// `close` may thus run twice and must act only once; it must keep what it
// touches alive itself (it may run after this call returns).
void close_on_strand(asio::io_context& io, IoStrand& strand, bool io_started, const std::function<void()>& close,
                     std::chrono::milliseconds wait = kStrandCloseWait);

}  // namespace vn::network
