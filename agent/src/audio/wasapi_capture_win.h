#pragma once

#include <windows.h>

#include <audioclient.h>
#include <mmreg.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "audio/loopback_capture.h"
#include "audio/pcm_converter.h"

namespace vn {

// Hands out the audio client to record from, or null after logging why there
// is none. Called by initialize() on its thread, after COM is initialised
// there. The real one opens the default render endpoint; tests hand in a fake
// client (Wine has no usable loopback).
using AudioClientSource = std::function<Microsoft::WRL::ComPtr<IAudioClient>()>;

// The default render endpoint's (eRender, eConsole) audio client.
Microsoft::WRL::ComPtr<IAudioClient> activate_default_render_client();

// The sample layout a mix format describes. An extensible format's sub-format
// decides float or integer (tag 3 or 1) and its valid bits, when non-zero,
// replace the container's bits.
DeviceFormat device_format_from(const WAVEFORMATEX& format);

// WASAPI shared-mode, event-driven loopback of a render endpoint. The capture
// thread (time-critical priority) wakes on the client's event or after 50 ms,
// drains every queued packet through a PcmConverter and, on a 50 ms timeout,
// adds 2400 frames of target-format silence.
//
// initialize() joins the calling thread to the multithreaded apartment; the
// object must be destroyed on that same thread, which leaves the apartment
// again when initialize() entered it.
class WasapiCapture final : public LoopbackCapture {
 public:
  explicit WasapiCapture(AudioClientSource source);
  ~WasapiCapture() override;
  WasapiCapture(const WasapiCapture&) = delete;
  WasapiCapture& operator=(const WasapiCapture&) = delete;

  bool initialize() override;
  void set_callback(PcmCallback callback) override;
  bool start() override;
  void stop() override;

  // The device's layout as read from its mix format (valid after initialize()).
  const DeviceFormat& device_format() const { return device_format_; }

 private:
  struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
  };

  void capture_loop();
  // Hands every queued packet to the callback; false when a WASAPI call failed.
  bool drain();
  void deliver_silence();

  AudioClientSource source_;
  bool com_initialized_ = false;
  Microsoft::WRL::ComPtr<IAudioClient> audio_client_;
  Microsoft::WRL::ComPtr<IAudioCaptureClient> capture_client_;
  std::unique_ptr<void, HandleCloser> event_;  // auto-reset, signalled by the device and by stop()
  DeviceFormat device_format_;
  std::optional<PcmConverter> converter_;  // capture thread only while it runs
  PcmCallback callback_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace vn
