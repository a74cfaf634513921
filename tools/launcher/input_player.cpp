/*
 * play() sends records synchronously until it meets a wait, which arms the timer, or has sent
 * kRecordsPerTurn records, which reposts play(). Either way play() is re-entered later through the
 * context. stop() sets a flag that every re-entry checks, and cancels any pending wait.
 */
#include "input_player.h"

#include <asio/post.hpp>

namespace vn::launcher {
namespace {

// Records sent in one turn before the context runs other handlers.
constexpr size_t kRecordsPerTurn = 32;

}  // namespace

InputPlayer::InputPlayer(asio::io_context& io, std::vector<InputStep> steps, SendRecord send)
    : io_(io), timer_(io), steps_(std::move(steps)), send_(std::move(send)) {}

InputPlayer::~InputPlayer() {
  stop();
}

void InputPlayer::start() {
  if (started_ || stopped_) return;
  started_ = true;
  play();
}

void InputPlayer::stop() {
  if (stopped_) return;
  stopped_ = true;
  timer_.cancel();
}

void InputPlayer::play() {
  if (stopped_) return;
  for (size_t sent = 0; next_ < steps_.size(); ++sent) {
    const InputStep& step = steps_[next_];
    if (step.kind == InputStep::Kind::kWait) {
      ++next_;
      timer_.expires_after(std::chrono::milliseconds(step.wait_ms));
      timer_.async_wait([this](const asio::error_code& error) {
        // A cancelled wait completes with an error and does not resume playing.
        if (!error) play();
      });
      return;
    }
    if (sent == kRecordsPerTurn) {
      asio::post(io_, [this] { play(); });
      return;
    }
    send_(step.packet);
    ++next_;
  }
}

}  // namespace vn::launcher
