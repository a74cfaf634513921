#pragma once

// The session's parts with stopwatches: the X11 capturer and the software
// encoder timing each call. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "capture/desktop_capturer.h"
#include "core/base/clock.h"
#include "encode/software_encoder.h"
#include "session/samples.h"

namespace vn::bench {

using capture::CaptureStatus;
using capture::DesktopCapturer;

// Per-frame samples of the stages the loop does not split into frames.
struct StageSamples {
  Samples capture, encode;
};

// Time of the stages of the frame being built, until it reaches the sender.
struct PendingFrame {
  uint64_t capture_us = 0;  // every capture call since the last frame went out
  uint64_t encode_us = 0;   // every encode call since then (skipped pictures included)
};

// The X11 capturer, timing each capture_frame() call.
class TimedCapturer final : public DesktopCapturer {
 public:
  TimedCapturer(std::unique_ptr<DesktopCapturer> inner, PendingFrame& pending)
      : inner_(std::move(inner)), pending_(pending) {}

  bool initialize() override { return inner_->initialize(); }
  bool select_output(uint32_t index) override { return inner_->select_output(index); }
  CaptureStatus capture_frame(capture::CapturedFrame& out) override {
    const uint64_t t0 = now_us();
    const CaptureStatus status = inner_->capture_frame(out);
    pending_.capture_us += now_us() - t0;
    if (status == CaptureStatus::kNewFrame) ++new_frames;
    if (status == CaptureStatus::kNoChange) ++no_change;
    return status;
  }
  CaptureStatus repeat_last_frame(capture::CapturedFrame& out) override { return inner_->repeat_last_frame(out); }
  void release_frame() override { inner_->release_frame(); }
  capture::DeviceHandle device() const override { return inner_->device(); }
  uint32_t width() const override { return inner_->width(); }
  uint32_t height() const override { return inner_->height(); }
  std::string backend_name() const override { return inner_->backend_name(); }

  DesktopCapturer& inner() { return *inner_; }

  uint64_t new_frames = 0;
  uint64_t no_change = 0;

 private:
  std::unique_ptr<DesktopCapturer> inner_;
  PendingFrame& pending_;
};

// The software encoder, timing each encode() call and telling `on_picture`
// the time each picture came out.
class TimedEncoder final : public encode::IVideoEncoder {
 public:
  explicit TimedEncoder(PendingFrame& pending) : pending_(pending) {}

  bool initialize(const capture::DeviceHandle& device, const encode::EncoderConfig& config) override {
    return inner_.initialize(device, config);
  }
  bool encode(const capture::CapturedFrame& frame, encode::EncodedFrame& out) override {
    const uint64_t t0 = now_us();
    const bool encoded = inner_.encode(frame, out);
    const uint64_t t1 = now_us();
    pending_.encode_us += t1 - t0;
    if (encoded) {
      if (out.key_frame) ++key_frames;
      if (on_picture) on_picture(t1, out.data.size());
    } else {
      ++skipped;
    }
    return encoded;
  }
  void request_idr() override { inner_.request_idr(); }
  void reconfigure_bitrate(uint32_t bitrate_bps) override { inner_.reconfigure_bitrate(bitrate_bps); }
  bool reconfigure_resolution(uint32_t width, uint32_t height) override {
    return inner_.reconfigure_resolution(width, height);
  }
  encode::EncoderInfo info() const override { return inner_.info(); }
  void shutdown() override { inner_.shutdown(); }

  uint64_t skipped = 0;     // pictures the encoder produced nothing for
  uint64_t key_frames = 0;  // key frames among the pictures encoded
  std::function<void(uint64_t done_us, size_t bytes)> on_picture;

 private:
  encode::SoftwareEncoder inner_;
  PendingFrame& pending_;
};

}  // namespace vn::bench
