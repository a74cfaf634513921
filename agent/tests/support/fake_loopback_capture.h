#pragma once

#include <atomic>
#include <vector>

#include "audio/loopback_capture.h"

namespace vn::test {

// A capture whose "device" is the test: deliver() calls the installed
// callback on the caller's thread, as the capture thread would.
class FakeLoopbackCapture final : public LoopbackCapture {
 public:
  bool initialize_ok = true;
  bool start_ok = true;

  bool initialize() override { return initialize_ok; }
  void set_callback(PcmCallback callback) override { callback_ = std::move(callback); }
  bool start() override {
    running_ = start_ok;
    return start_ok;
  }
  void stop() override { running_ = false; }

  bool running() const { return running_; }
  // Hands `frames` stereo frames to the callback while running.
  void deliver(const std::vector<float>& samples) {
    if (running_ && callback_) callback_(samples.data(), static_cast<uint32_t>(samples.size() / kTargetChannels));
  }

 private:
  PcmCallback callback_;
  std::atomic<bool> running_{false};
};

}  // namespace vn::test
