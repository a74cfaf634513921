/*
 * Runs one viewing session across two threads. The main thread owns the SDL window, the input and
 * the presenting of pictures. A worker thread runs the launcher's Session, which reaches the main
 * thread through the SessionBridge's registered SDL user event and its frame slot. run builds the
 * window, the optional sound, the bridge, the session and the input forwarder in that order,
 * because later pieces hold raw pointers to earlier ones (the sink to the jitter buffer, the
 * session to the bridge, the forwarder to the session). Closing the window only asks the session
 * to stop; the loop runs until the worker finishes, then the viewer's figures are printed and
 * merged into the JSON summary.
 */
#include "viewer_app.h"

#include <spdlog/spdlog.h>

#include <iostream>
#include <thread>

#include "core/base/clock.h"
#include "viewer_overlay.h"
#include "viewer_summary.h"

namespace vn::viewer {
namespace {

// This bounds how long a waiting picture or the end of the session can go unnoticed when no SDL
// event arrives.
constexpr int kWaitMs = 100;  // the loop also looks at the slots this often

// The status line's figures, one a line.
std::vector<std::string> overlay_lines(const std::string& status) {
  // Splits the status at each " | "; for example "a | b | c" gives {"a", "b", "c"}, and a status
  // with no separator gives one line.
  std::vector<std::string> lines;
  size_t start = 0;
  // start moves 3 characters past each match, the separator's length, so the next piece begins
  // after it.
  for (size_t bar; (bar = status.find(" | ", start)) != std::string::npos; start = bar + 3) {
    lines.push_back(status.substr(start, bar - start));
  }
  // The text after the last separator, or the whole status when there is none; an empty status
  // yields one empty line.
  lines.push_back(status.substr(start));
  return lines;
}

}  // namespace

ViewerApp::ViewerApp(ViewerOptions options) : options_(std::move(options)) {}

ViewerApp::~ViewerApp() = default;

// jitter_ is set only after both the decoder and the device open, so it stays null whenever this
// returns false; run then passes an empty audio sink and the viewer plays no sound.
bool ViewerApp::open_audio() {
  std::string error;
  std::optional<launcher::AudioDecoder> decoder = launcher::AudioDecoder::create(error);
  if (!decoder) {
    spdlog::warn("no sound: {}", error);
    return false;
  }
  auto jitter = std::make_unique<launcher::AudioJitterBuffer>(std::move(*decoder));
  // The callback keeps a raw pointer to the buffer, which is why run resets audio_ before the
  // buffer can be destroyed.
  audio_ = AudioOutput::open([buffer = jitter.get()](std::span<float> out) { buffer->pull(out); }, error);
  if (!audio_) {
    spdlog::warn("{}; running without sound", error);
    return false;
  }
  // On the failure paths above, the local unique_ptr frees the buffer when the function returns.
  jitter_ = std::move(jitter);
  return true;
}

int ViewerApp::run() {
  std::string error;
  window_ = VideoWindow::create("viewer: connecting to " + options_.session.host, options_.scale, error);
  if (!window_) {
    std::cerr << "viewer: " << error << "\n";
    return launcher::kExitFailure;
  }
  // SDL_RegisterEvents returns (Uint32)-1 when no user event numbers are left.
  const uint32_t event_type = SDL_RegisterEvents(1);
  if (event_type == static_cast<uint32_t>(-1)) {
    std::cerr << "viewer: no SDL user event left\n";
    return launcher::kExitFailure;
  }
  // Stays empty when sound is off or failed to open, so the bridge receives an empty function.
  SessionBridge::AudioSink audio_sink;
  if (options_.audio && open_audio()) {
    // Called on the worker thread: each Opus packet goes into the jitter buffer with its sequence
    // number and arrival time.
    audio_sink = [buffer = jitter_.get()](uint32_t sequence, std::span<const uint8_t> opus, uint64_t arrival_us) {
      buffer->push(sequence, opus, arrival_us);
    };
  }
  bridge_ = std::make_unique<SessionBridge>(event_type, std::move(audio_sink));
  // No input steps are given, because the session's input comes from the window through input_.
  session_ = std::make_unique<launcher::Session>(options_.session, launcher::SessionEndpoints::from(options_.session),
                                                 std::vector<launcher::InputStep>{}, bridge_.get());
  input_ = std::make_unique<InputForwarder>([session = session_.get()](const InputPacket& packet) {
    session->post_input(packet);
  });
  // Starts the first stats interval, so the first fps figure covers the time since run began.
  last_stats_us_ = now_us();

  // Only the worker writes this; it is read after join, which orders the write before the read.
  int exit_code = launcher::kExitFailure;
  std::thread worker([this, &exit_code] {
    exit_code = session_->run(std::cout, std::cerr);
    session_done_ = true;
    bridge_->session_ended();
  });
  while (!session_done_) {
    SDL_Event event;
    // After one event arrives, the rest of the queue is drained before a picture is presented; the
    // drain stops early once the session is done.
    if (SDL_WaitEventTimeout(&event, kWaitMs) != 0) {
      handle(event);
      while (!session_done_ && SDL_PollEvent(&event) != 0) handle(event);
    }
    // Runs on every pass, whether an event arrived or the wait timed out, so a new picture is
    // shown within about kWaitMs.
    present_waiting();
  }
  worker.join();
  audio_.reset();  // the device stops pulling before the buffer goes

  if (session_->summary().end_reason.empty()) return exit_code;  // no session: the launcher's error says why
  // Replaced counts come from the bridge's frame slot, while presented counts and latency come
  // from present_. audio_out stays empty without a jitter buffer.
  ViewerFigures figures;
  figures.frames_presented = present_.frames_presented();
  figures.frames_replaced = bridge_->frames().replaced();
  figures.upload_failures = present_.upload_failures();
  figures.present_p50_ms = present_.latency().percentile_ms(50);
  figures.present_p99_ms = present_.latency().percentile_ms(99);
  figures.present_samples = present_.latency().count();
  if (jitter_) figures.audio_out = jitter_->stats();
  std::cout << viewer_summary_text(figures);
  const std::string& json_path = options_.session.summary_json_path;
  // A failed JSON update is reported but leaves the exit code unchanged.
  if (!json_path.empty() && !add_viewer_summary_json(json_path, figures, error)) {
    std::cerr << "viewer: " << error << "\n";
  }
  return exit_code;
}

// Bridge events are handled even while closing. All other events pass through the input forwarder
// and are ignored once closing_ is set, so nothing reaches the session after release_all.
void ViewerApp::handle(const SDL_Event& event) {
  if (event.type == bridge_->event_type()) {
    if (event.user.code == SessionBridge::kStats) {
      // When take_stats yields nothing, the previous figures are kept.
      if (auto stats = bridge_->take_stats()) stats_ = stats;
      const uint64_t now = now_us();
      const PresentStats::Window window = present_.take_window();
      // Frames presented since the last stats event, divided by the elapsed time; 120 frames over
      // 2,000,000 µs gives 60.0. A zero elapsed time gives 0.
      presented_fps_ = now > last_stats_us_ ? double(window.frames) * 1e6 / double(now - last_stats_us_) : 0.0;
      present_latency_ms_ = window.latency_ms;
      last_stats_us_ = now;
      update_title();
    }
    return;  // pictures are looked for after every batch of events
  }
  if (closing_) return;
  switch (input_->on_event(event)) {
    case InputForwarder::Action::kNone: break;
    case InputForwarder::Action::kToggleOverlay:
      overlay_shown_ = !overlay_shown_;
      update_title();
      break;
    case InputForwarder::Action::kCaptureChanged: update_title(); break;
  }
  switch (event.type) {
    case SDL_QUIT: close_window(); return;
    case SDL_WINDOWEVENT:
      // Events for other windows are ignored.
      if (event.window.windowID != window_->id()) return;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: close_window(); return;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_EXPOSED: window_->redraw(); return;
        default: return;
      }
    default: return;
  }
}

void ViewerApp::present_waiting() {
  // Returns at once when no new picture waits; frame_ is reused from call to call.
  if (!bridge_->frames().take(frame_)) return;
  if (!window_->present(frame_)) {
    // A failed upload is counted apart from presented frames and adds no latency sample.
    present_.upload_failed();
    return;
  }
  // The latency is capture time to now, which is meaningful only when both clocks are the same
  // host's.
  present_.presented(frame_.capture_us, now_us());
}

void ViewerApp::update_title() {
  launcher::OverlayFigures figures;
  // Until the first stats event, the rate, loss and latency figures keep OverlayFigures' defaults.
  if (stats_) {
    figures.fps = presented_fps_.value_or(0);
    figures.video_mbps = stats_->video_mbps;
    figures.loss_before_fec_percent = stats_->loss_before_fec_pct;
    figures.loss_after_fec_percent = stats_->loss_after_fec_pct;
    figures.round_trip_ms = stats_->rtt_ms;
    figures.capture_to_present_ms = present_latency_ms_;
  }
  figures.pointer_captured = input_->captured();
  figures.toggle_chord = InputForwarder::kCaptureChord;
  const std::string status = launcher::overlay_line(figures);
  window_->set_title(options_.session.host + ": " + status);
  // One status string feeds both the title and, split into lines, the overlay; the overlay is
  // cleared when hidden.
  window_->set_overlay(overlay_shown_ ? overlay_lines(status) : std::vector<std::string>{});
}

// Held input is released first (the releases are posted before the stop, so
// they are sent first), then the session ends the usual way; the loop runs
// on until the session's thread is done.
void ViewerApp::close_window() {
  // This makes a second close, such as SDL_QUIT after the close button, a no-op.
  if (closing_) return;
  closing_ = true;
  input_->release_all();
  // The window is hidden rather than destroyed, because the loop keeps presenting to and handling
  // window_ until the worker ends.
  SDL_HideWindow(window_->window());
  session_->request_stop("window closed");
}

}  // namespace vn::viewer
