#pragma once

#include <SDL.h>

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace vn::viewer {

// The default SDL sound device at 48000 Hz, stereo float, a 10 ms buffer,
// playing what `pull` fills in. `pull` runs on SDL's audio thread and must
// fill the whole span (interleaved stereo), silence included.
class AudioOutput {
 public:
  using Pull = std::function<void(std::span<float> interleaved)>;

  // Null with `error` set when there is no device or it refuses the format.
  static std::unique_ptr<AudioOutput> open(Pull pull, std::string& error);
  ~AudioOutput();  // stops the device: `pull` is not called afterwards
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Runs `fn` with the audio thread held off, so that it may touch what
  // `pull` reads.
  template <typename Fn>
  void locked(Fn&& fn) {
    SDL_LockAudioDevice(device_);
    fn();
    SDL_UnlockAudioDevice(device_);
  }

 private:
  explicit AudioOutput(Pull pull) : pull_(std::move(pull)) {}
  static void callback(void* self, Uint8* stream, int bytes);

  Pull pull_;
  SDL_AudioDeviceID device_ = 0;
};

}  // namespace vn::viewer
