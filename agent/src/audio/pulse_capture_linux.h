#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/loopback_capture.h"

struct pa_mainloop;
struct pa_context;
struct pa_stream;
struct pa_server_info;
struct pollfd;

namespace vn {

// Loopback capture on Linux: a record stream on the monitor source of the
// default sink, through the PulseAudio client library (PulseAudio itself or
// PipeWire's PulseAudio server; only the standard client API is used). The
// server converts to 48000 Hz float32 stereo and delivers ~10 ms fragments.
//
// Threads: initialize() drives the client's (non-threaded) main loop on the
// calling thread until the stream is set up; start() hands the loop to a
// capture thread of our own, which runs it and calls the callback; stop()
// wakes that thread (pa_mainloop_wakeup, the loop's one thread-safe call),
// joins it and then tears everything down on the caller's thread. The client
// objects are thus only ever used by one thread at a time.
//
// Silence: the capture thread waits at most until 50 ms after the last
// delivery; when nothing came by then it delivers kSilenceFrames of zeros
// (an idle sink's monitor may deliver nothing at all, e.g. a suspended one).
class PulseCapture final : public LoopbackCapture {
 public:
  PulseCapture() = default;
  ~PulseCapture() override;  // stops
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // Connects to the sound server (never spawns one), finds the default
  // sink's monitor and connects a corked record stream to it. Each step waits
  // at most kSetupTimeout. False (logged) on any failure, leaving nothing open.
  bool initialize() override;
  void set_callback(PcmCallback callback) override;
  // Uncorks the stream and starts the capture thread. False (logged) when
  // not initialised (stop() releases the stream; initialize() again to reuse).
  bool start() override;
  // Joins the capture thread and disconnects from the server. No callback
  // runs after it returns. Harmless twice or unstarted.
  void stop() override;

  static constexpr std::chrono::milliseconds kSetupTimeout{5000};
  static constexpr std::chrono::milliseconds kSilenceAfter{50};

 private:
  using Clock = std::chrono::steady_clock;

  // Runs the main loop on the calling thread until `done` holds, the loop
  // fails or `limit` passes; true when `done` held.
  bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  bool connect_context();
  bool find_monitor_source();
  bool connect_stream();
  // Wakes and joins the capture thread, if it runs.
  void join_thread();
  // Releases stream, context and main loop (in that order); the capture
  // thread must not run. Harmless when nothing is open.
  void release();

  void capture_loop();
  // Reads every fragment the stream holds and hands whole frames over.
  void on_readable();
  void deliver(const float* samples, uint32_t frames);
  void deliver_silence(uint32_t frames);

  static void on_context_state(pa_context* context, void* self);
  static void on_stream_state(pa_stream* stream, void* self);
  static void on_stream_read(pa_stream* stream, size_t bytes, void* self);
  static void on_server_info(pa_context* context, const pa_server_info* info, void* self);
  // Poll function of the main loop: returns at once when stop() asked, so a
  // wake-up cannot be lost between the check and the wait.
  static int poll_unless_stopping(pollfd* fds, unsigned long count, int timeout_ms, void* self);

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string monitor_source_;
  bool server_info_done_ = false;

  PcmCallback callback_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  // Capture thread only.
  Clock::time_point silence_deadline_{};
  std::vector<uint8_t> partial_frame_;  // bytes of a frame split across fragments
  std::vector<float> staging_;          // whole frames, aligned, for the callback
};

}  // namespace vn
