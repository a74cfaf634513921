/*
 * Records what the default render endpoint is playing, through WASAPI shared-mode loopback, and
 * hands it on as converted PCM. initialize() joins COM, gets a client from the injected source,
 * reads its mix format into device_format_, and builds the client, event and capture service;
 * members are only set once every step has succeeded. start() makes a fresh converter and a
 * capture thread. That thread drains packets into the callback and adds silence on quiet timeouts.
 * stop() wakes the thread, joins it and stops the stream; the destructor calls stop() before
 * releasing anything.
 */
#include "audio/wasapi_capture_win.h"

#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <spdlog/spdlog.h>

#include <vector>

#include "core/base/crash_handler.h"

namespace vn {
namespace {

using Microsoft::WRL::ComPtr;

constexpr uint16_t kFloatTag = 3;  // WAVE_FORMAT_IEEE_FLOAT
constexpr uint16_t kPcmTag = 1;    // WAVE_FORMAT_PCM
// WAVEFORMATEXTENSIBLE's fields past WAVEFORMATEX: valid bits, channel mask, sub-format.
constexpr WORD kExtensibleExtraBytes = 22;
// Capture-loop wait. When a whole wait passes without the event being signalled, the loop treats
// the device as quiet and sends one block of silence.
constexpr DWORD kWaitMs = 50;

// HRESULTs are signed; the log shows their bits.
uint32_t hex(HRESULT hr) {
  return static_cast<uint32_t>(hr);
}

// Deleter for GetMixFormat's CoTaskMemAlloc'd buffer, so every return path in initialize() frees
// it.
struct CoTaskMemFreer {
  void operator()(void* memory) const { CoTaskMemFree(memory); }
};

}  // namespace

// Every step that fails logs its step and returns null, which initialize() takes as failure.
ComPtr<IAudioClient> activate_default_render_client() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&enumerator)))) {
    spdlog::error("WasapiCapture: failed to create MMDeviceEnumerator");
    return nullptr;
  }
  ComPtr<IMMDevice> device;
  if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))) {
    spdlog::error("WasapiCapture: no default audio render device");
    return nullptr;
  }
  ComPtr<IAudioClient> client;
  if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                              reinterpret_cast<void**>(client.GetAddressOf())))) {
    spdlog::error("WasapiCapture: failed to activate audio client");
    return nullptr;
  }
  return client;
}

// Example: an extensible mix format with a float sub-format and 24 valid bits in a 32-bit
// container gives format_tag 3, is_float true and bits 24.
DeviceFormat device_format_from(const WAVEFORMATEX& format) {
  DeviceFormat out;
  out.rate = format.nSamplesPerSec;
  out.channels = format.nChannels;
  out.bits = format.wBitsPerSample;
  out.block_align = format.nBlockAlign;
  out.format_tag = format.wFormatTag;
  out.is_float = format.wFormatTag == kFloatTag;
  // The cbSize check makes sure the extensible fields are present before the struct is
  // reinterpreted. A sub-format that is neither float nor PCM keeps the raw tag.
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= kExtensibleExtraBytes) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) {
      out.is_float = true;
      out.format_tag = kFloatTag;
    } else if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
      out.is_float = false;
      out.format_tag = kPcmTag;
    }
    if (extensible.Samples.wValidBitsPerSample != 0) out.bits = extensible.Samples.wValidBitsPerSample;
  }
  return out;
}

WasapiCapture::WasapiCapture(AudioClientSource source) : source_(std::move(source)) {}

// stop() comes first so the thread no longer touches the clients. COM references are dropped
// before the apartment is left.
WasapiCapture::~WasapiCapture() {
  stop();
  capture_client_.Reset();
  audio_client_.Reset();
  event_.reset();
  if (com_initialized_) CoUninitialize();
}

bool WasapiCapture::initialize() {
  const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // RPC_E_CHANGED_MODE means the thread already joined another apartment. Capture goes on in it
  // without taking on a CoUninitialize.
  if (FAILED(co) && co != RPC_E_CHANGED_MODE) {
    spdlog::error("WasapiCapture: CoInitializeEx failed (0x{:08x})", hex(co));
    return false;
  }
  // A second initialize() must not enter the apartment twice on our account.
  if (SUCCEEDED(co)) {
    if (com_initialized_) {
      CoUninitialize();
    } else {
      com_initialized_ = true;
    }
  }

  // Called only after COM is initialised on this thread, as the source requires.
  ComPtr<IAudioClient> client = source_();
  if (!client) return false;

  WAVEFORMATEX* raw_format = nullptr;
  if (FAILED(client->GetMixFormat(&raw_format)) || raw_format == nullptr) {
    CoTaskMemFree(raw_format);
    spdlog::error("WasapiCapture: GetMixFormat failed");
    return false;
  }
  std::unique_ptr<WAVEFORMATEX, CoTaskMemFreer> mix_format(raw_format);
  device_format_ = device_format_from(*mix_format);
  spdlog::debug("WasapiCapture: device mix format: {}Hz, {}ch, {}bit, block_align={}, float={}", device_format_.rate,
                device_format_.channels, device_format_.bits, device_format_.block_align, device_format_.is_float);

  // Auto-reset (second argument FALSE), so each wake consumes the signal.
  std::unique_ptr<void, HandleCloser> event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!event) {
    spdlog::error("WasapiCapture: CreateEvent failed");
    return false;
  }

  // A buffer duration and periodicity of 0 leave the sizes to the shared engine. The format passed
  // must be the mix format itself.
  const HRESULT init =
      client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0,
                         0, mix_format.get(), nullptr);
  mix_format.reset();
  if (FAILED(init)) {
    spdlog::error("WasapiCapture: Initialize failed (0x{:08x})", hex(init));
    return false;
  }
  const HRESULT set_event = client->SetEventHandle(event.get());
  if (FAILED(set_event)) {
    spdlog::error("WasapiCapture: SetEventHandle failed (0x{:08x})", hex(set_event));
    return false;
  }
  ComPtr<IAudioCaptureClient> capture;
  if (FAILED(client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(capture.GetAddressOf()))) ||
      !capture) {
    spdlog::error("WasapiCapture: GetService(CaptureClient) failed");
    return false;
  }

  // Members are only replaced here, so after a failed initialize() start() finds no client and
  // refuses.
  audio_client_ = std::move(client);
  capture_client_ = std::move(capture);
  event_ = std::move(event);
  spdlog::info("WasapiCapture: initialized loopback ({}Hz, {}ch)", device_format_.rate, device_format_.channels);
  return true;
}

void WasapiCapture::set_callback(PcmCallback callback) {
  callback_ = std::move(callback);
}

bool WasapiCapture::start() {
  // Repeated start() is a no-op while the thread runs.
  if (running_) return true;
  if (!audio_client_ || !capture_client_ || !event_) {
    spdlog::error("WasapiCapture: start() without a successful initialize()");
    return false;
  }
  const HRESULT hr = audio_client_->Start();
  if (FAILED(hr)) {
    spdlog::error("WasapiCapture: Start failed (0x{:08x})", hex(hr));
    running_ = false;
    return false;
  }
  // A fresh converter per run: the resampler's position belongs to one stream.
  converter_.emplace("WasapiCapture", device_format_);
  running_ = true;
  thread_ = std::thread([this] { capture_loop(); });
  spdlog::info("WasapiCapture: capture started");
  return true;
}

void WasapiCapture::stop() {
  if (!running_) return;
  running_ = false;
  // Wakes the loop at once instead of after the 50 ms wait. The loop then sees running_ false and
  // exits without draining.
  SetEvent(event_.get());
  if (thread_.joinable()) thread_.join();
  // Runs after the join, so no GetBuffer can race the stream stop.
  audio_client_->Stop();
  spdlog::info("WasapiCapture: stopped");
}

void WasapiCapture::capture_loop() {
  const ThreadCrashStack crash_stack;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  while (running_) {
    const DWORD wait = WaitForSingleObject(event_.get(), kWaitMs);
    // Failed or abandoned waits are retried without draining.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_TIMEOUT) continue;
    if (!running_) break;
    const bool drained = drain();
    // Silence is sent only on a timeout after a successful drain. A WASAPI failure does not
    // produce fake audio.
    if (wait == WAIT_TIMEOUT && callback_ && drained) deliver_silence();
  }
}

bool WasapiCapture::drain() {
  UINT32 packet_frames = 0;
  // A packet size of 0 means nothing is queued, so the loop below runs zero times.
  if (FAILED(capture_client_->GetNextPacketSize(&packet_frames))) return false;
  while (packet_frames != 0) {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    if (FAILED(capture_client_->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return false;
    if (callback_ && frames > 0) {
      const std::span<const float> samples =
          converter_->convert(data, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
      // The converted samples are interleaved, so dividing the sample count by the target channel
      // count gives frames.
      if (!samples.empty()) callback_(samples.data(), static_cast<uint32_t>(samples.size() / kTargetChannels));
    }
    // Each GetBuffer must be released, with callback or not, before the next packet can be read.
    if (FAILED(capture_client_->ReleaseBuffer(frames))) return false;
    if (FAILED(capture_client_->GetNextPacketSize(&packet_frames))) return false;
  }
  return true;
}

void WasapiCapture::deliver_silence() {
  // Static: one zeroed buffer, built on first use and shared by every instance.
  static const std::vector<float> silence(static_cast<size_t>(kSilenceFrames) * kTargetChannels, 0.0f);
  callback_(silence.data(), kSilenceFrames);
}

}  // namespace vn
