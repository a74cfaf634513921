/*
 * Posts a socket close to its strand and waits for it through a promise, closing from the caller's
 * thread when the strand cannot be used or is too slow.
 */
#include "network/transport/strand_close.h"

#include <asio/post.hpp>

#include <future>
#include <memory>

namespace vn::network {

void close_on_strand(asio::io_context& io, IoStrand& strand, bool io_started, const std::function<void()>& close,
                     std::chrono::milliseconds wait) {
  if (!io_started || io.stopped() || strand.running_in_this_thread()) {
    close();
    return;
  }
  // Shared, so the posted lambda keeps the promise alive even after a timed-out wait has returned.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  asio::post(strand, [close, done] {
    close();
    done->set_value();
  });
  if (ran.wait_for(wait) != std::future_status::ready) close();
}

}  // namespace vn::network
