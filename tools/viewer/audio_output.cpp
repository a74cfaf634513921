/*
 * Opens the default SDL sound device and feeds it from the caller's `pull` function. open() brings
 * up the audio subsystem, then opens the device with the AudioOutput object itself as the
 * callback's userdata, and unpauses it only once `device_` is stored. The destructor closes the
 * device before quitting the subsystem, undoing each step of a successful open().
 */
#include "audio_output.h"

namespace vn::viewer {
namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
// At 48000 Hz, 480 frames is 10 ms, so one callback asks for 480 × 2 channels × 4 bytes = 3840
// bytes.
constexpr Uint16 kBufferFrames = 480;  // 10 ms

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::open(Pull pull, std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = std::string("no sound: ") + SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<AudioOutput> output(new AudioOutput(std::move(pull)));
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = kChannels;
  want.samples = kBufferFrames;
  want.callback = &AudioOutput::callback;
  want.userdata = output.get();
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts whatever the device really runs at.
  output->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (output->device_ == 0) {
    error = std::string("no sound device: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  SDL_PauseAudioDevice(output->device_, 0);
  return output;
}

AudioOutput::~AudioOutput() {
  if (device_ == 0) return;  // open() failed and has shut the subsystem already
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioOutput::callback(void* self, Uint8* stream, int bytes) {
  auto* output = static_cast<AudioOutput*>(self);
  // The byte count becomes a float count, so 3840 bytes give a span of 960 floats (480 stereo
  // frames).
  output->pull_(std::span<float>(reinterpret_cast<float*>(stream), static_cast<size_t>(bytes) / sizeof(float)));
}

}  // namespace vn::viewer
