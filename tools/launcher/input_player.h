#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <functional>
#include <vector>

#include "input_script.h"

namespace vn::launcher {

// Plays an input script on the I/O context's thread, between the other
// handlers: the records up to the next wait go out in short bursts (the
// context is handed back after each, so media receipt never waits long), a
// wait becomes a timer. Must outlive the context's run, or be stopped first.
class InputPlayer {
 public:
  // Sends one record. A record that could not be sent is the callee's to
  // report: playing goes on.
  using SendRecord = std::function<void(const InputPacket&)>;

  InputPlayer(asio::io_context& io, std::vector<InputStep> steps, SendRecord send);
  ~InputPlayer();
  InputPlayer(const InputPlayer&) = delete;
  InputPlayer& operator=(const InputPlayer&) = delete;

  // Starts playing from the first step. Once: later calls do nothing.
  void start();
  // The steps not played yet are dropped; stopping twice is harmless.
  void stop();
  // Every step played.
  bool finished() const { return started_ && next_ == steps_.size(); }
  size_t steps_played() const { return next_; }

 private:
  void play();

  asio::io_context& io_;
  asio::steady_timer timer_;
  std::vector<InputStep> steps_;
  SendRecord send_;
  size_t next_ = 0;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace vn::launcher
