#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "latest_frame.h"
#include "session_observer.h"

namespace vn::viewer {

// The session's side of the viewer: what the session thread reports is left
// in slots and the main thread is woken by an SDL user event (of type
// event_type(), with one of the codes below). A picture wakes it only when
// the slot was empty, so a slow presenter sees one event per picture it
// actually gets, never a backlog.
class SessionBridge final : public launcher::SessionObserver {
 public:
  enum Code : int32_t { kPicture = 1, kStats = 2, kSessionEnded = 3 };
  // Takes each authenticated audio packet on the session thread; may be empty.
  using AudioSink = std::function<void(uint32_t sequence, std::span<const uint8_t> opus, uint64_t arrival_us)>;

  // `event_type`: from SDL_RegisterEvents.
  SessionBridge(uint32_t event_type, AudioSink audio);

  void on_picture(const launcher::DecodedPicture& picture, uint32_t frame_number, uint64_t capture_us) override;
  void on_audio_packet(uint32_t sequence, std::span<const uint8_t> opus, uint64_t arrival_us) override;
  void on_stats(const launcher::LiveStats& stats) override;
  // The session's run() returned: the main loop should end.
  void session_ended();

  uint32_t event_type() const { return event_type_; }
  LatestFrame& frames() { return frames_; }
  // The latest stats once, then empty until the next report.
  std::optional<launcher::LiveStats> take_stats();

 private:
  void wake(Code code);

  uint32_t event_type_;
  AudioSink audio_;
  LatestFrame frames_;
  std::mutex stats_mutex_;
  std::optional<launcher::LiveStats> stats_;
};

}  // namespace vn::viewer
