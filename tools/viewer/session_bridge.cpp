/*
 * Carries the session thread's reports to the main thread. Pictures go into the LatestFrame slot
 * and stats into a mutex-guarded optional, and each report pushes an SDL user event carrying a
 * Code. Audio goes straight to the sink on the session thread.
 */
#include "session_bridge.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace vn::viewer {

SessionBridge::SessionBridge(uint32_t event_type, AudioSink audio)
    : event_type_(event_type), audio_(std::move(audio)) {}

void SessionBridge::on_picture(const launcher::DecodedPicture& picture, uint32_t frame_number, uint64_t capture_us) {
  // No event when a frame was already waiting; the pending event picks up the newer picture.
  if (frames_.put(picture, frame_number, capture_us)) wake(kPicture);
}

void SessionBridge::on_audio_packet(uint32_t sequence, std::span<const uint8_t> opus, uint64_t arrival_us) {
  if (audio_) audio_(sequence, opus, arrival_us);
}

void SessionBridge::on_stats(const launcher::LiveStats& stats) {
  {
    std::lock_guard lock(stats_mutex_);
    stats_ = stats;
  }
  wake(kStats);
}

void SessionBridge::session_ended() { wake(kSessionEnded); }

std::optional<launcher::LiveStats> SessionBridge::take_stats() {
  std::lock_guard lock(stats_mutex_);
  return std::exchange(stats_, std::nullopt);
}

// SDL_PushEvent is thread-safe.
void SessionBridge::wake(Code code) {
  SDL_Event event{};
  event.type = event_type_;
  event.user.code = code;
  if (SDL_PushEvent(&event) < 0) spdlog::warn("cannot wake the window's thread: {}", SDL_GetError());
}

}  // namespace vn::viewer
