#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio_jitter_buffer.h"
#include "audio_output.h"
#include "input_forwarder.h"
#include "present_stats.h"
#include "session.h"
#include "session_bridge.h"
#include "video_window.h"
#include "viewer_options.h"

namespace vn::viewer {

// One viewing session: the window and the sound on the main thread, the
// launcher's Session on a worker thread. Construct and run on the thread
// that initialised SDL's video.
class ViewerApp {
 public:
  explicit ViewerApp(ViewerOptions options);
  ~ViewerApp();
  ViewerApp(const ViewerApp&) = delete;
  ViewerApp& operator=(const ViewerApp&) = delete;

  // Runs until the window is closed (the session is then ended the usual
  // way) or the session ends; prints the session's summary and the
  // viewer's lines. Returns the session's exit code, or kExitFailure when
  // the window cannot be made.
  int run();

 private:
  void handle(const SDL_Event& event);
  void present_waiting();
  void update_title();
  bool open_audio();
  void close_window();

  ViewerOptions options_;
  std::unique_ptr<VideoWindow> window_;
  std::unique_ptr<launcher::AudioJitterBuffer> jitter_;  // null without sound
  std::unique_ptr<AudioOutput> audio_;                   // pulls from jitter_
  std::unique_ptr<SessionBridge> bridge_;
  std::unique_ptr<launcher::Session> session_;
  std::unique_ptr<InputForwarder> input_;
  Frame frame_;  // the picture being presented; its buffers go back to the slot
  PresentStats present_;
  std::optional<launcher::LiveStats> stats_;
  std::optional<double> presented_fps_;  // over the last stats interval
  std::optional<double> present_latency_ms_;
  uint64_t last_stats_us_ = 0;
  std::atomic<bool> session_done_{false};
  bool closing_ = false;
  bool overlay_shown_ = false;
};

}  // namespace vn::viewer
