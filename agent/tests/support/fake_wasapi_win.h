#pragma once

#include <windows.h>

#include <audioclient.h>
#include <mmreg.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

// Scripted stand-ins for a WASAPI loopback stream (Wine has none), for
// WasapiCapture's initialisation and its capture thread.
namespace vn::test {

// One buffer the device has queued.
struct FakePacket {
  std::vector<uint8_t> bytes;  // frames * block_align
  UINT32 frames = 0;
  DWORD flags = 0;  // AUDCLNT_BUFFERFLAGS_*
};

// COM objects are destroyed by their own Release(), never through the interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Minimal thread-safe IUnknown: one interface, deleted on the last Release().
template <typename Interface>
class FakeComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == __uuidof(IUnknown) || riid == __uuidof(Interface)) {
      AddRef();
      *out = static_cast<Interface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~FakeComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// The device's packet queue. The test thread queues, the capture thread
// drains; every call is under one lock.
class FakeCaptureClient final : public FakeComObject<IAudioCaptureClient> {
 public:
  // Appends `packets` at once and signals `event` (when not null), as the
  // device does when it has data.
  void queue(std::vector<FakePacket> packets, HANDLE event) {
    {
      const std::lock_guard lock(mutex_);
      for (auto& packet : packets) packets_.push_back(std::move(packet));
    }
    if (event != nullptr) SetEvent(event);
  }
  // The next `count` GetNextPacketSize calls fail.
  void fail_next_packet_size(int count) {
    const std::lock_guard lock(mutex_);
    failing_size_calls_ = count;
  }
  int packet_size_calls() const {
    const std::lock_guard lock(mutex_);
    return packet_size_calls_;
  }
  // Waits (10 s at most) until `count` packets were released.
  bool wait_released(int count) {
    std::unique_lock lock(mutex_);
    return released_changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_ >= count; });
  }

  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64*, UINT64*) override {
    const std::lock_guard lock(mutex_);
    if (packets_.empty()) return AUDCLNT_E_OUT_OF_ORDER;
    // deque::push_back keeps references valid: the front stays put while held.
    FakePacket& packet = packets_.front();
    *data = packet.bytes.data();
    *frames = packet.frames;
    *flags = packet.flags;
    held_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
    {
      const std::lock_guard lock(mutex_);
      if (!held_ || frames != packets_.front().frames) return AUDCLNT_E_INVALID_SIZE;
      held_ = false;
      packets_.pop_front();
      ++released_;
    }
    released_changed_.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
    const std::lock_guard lock(mutex_);
    ++packet_size_calls_;
    if (failing_size_calls_ > 0) {
      --failing_size_calls_;
      return AUDCLNT_E_DEVICE_INVALIDATED;
    }
    *frames = packets_.empty() ? 0 : packets_.front().frames;
    return S_OK;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_changed_;
  std::deque<FakePacket> packets_;
  bool held_ = false;
  int released_ = 0;
  int packet_size_calls_ = 0;
  int failing_size_calls_ = 0;
};

// A loopback stream on one mix format. Each method's result can be set
// before initialize(); it records how it was initialised and started.
class FakeAudioClient final : public FakeComObject<IAudioClient> {
 public:
  explicit FakeAudioClient(const WAVEFORMATEXTENSIBLE& mix_format)
      : mix_format_(mix_format), capture_(new FakeCaptureClient) {}

  HRESULT mix_format_result = S_OK;
  bool null_mix_format = false;  // GetMixFormat succeeds without a format
  HRESULT initialize_result = S_OK;
  HRESULT set_event_result = S_OK;
  HRESULT service_result = S_OK;
  HRESULT start_result = S_OK;

  // What Initialize was given.
  AUDCLNT_SHAREMODE share_mode = AUDCLNT_SHAREMODE_EXCLUSIVE;
  DWORD stream_flags = 0;
  WAVEFORMATEX initialized_format{};
  HANDLE event = nullptr;
  int starts = 0;  // Start() and Stop() come from the controlling thread
  int stops = 0;

  FakeCaptureClient& capture() { return *capture_; }
  // Queues packets on the capture client and signals the stream's event.
  void queue(std::vector<FakePacket> packets) { capture_->queue(std::move(packets), event); }

  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME, REFERENCE_TIME,
                                       const WAVEFORMATEX* format, LPCGUID) override {
    share_mode = mode;
    stream_flags = flags;
    if (format != nullptr) initialized_format = *format;
    return initialize_result;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override {
    return E_NOTIMPL;
  }
  // Like the system's: a CoTaskMemAlloc'd copy the caller frees.
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
    *format = nullptr;
    if (FAILED(mix_format_result) || null_mix_format) return mix_format_result;
    const size_t size = sizeof(WAVEFORMATEX) + mix_format_.Format.cbSize;
    *format = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(size));
    std::memcpy(*format, &mix_format_, size);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Start() override {
    ++starts;
    return start_result;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    ++stops;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE handle) override {
    if (FAILED(set_event_result)) return set_event_result;
    event = handle;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** out) override {
    *out = nullptr;
    if (FAILED(service_result)) return service_result;
    return capture_->QueryInterface(riid, out);
  }

 private:
  ~FakeAudioClient() override { capture_->Release(); }

  WAVEFORMATEXTENSIBLE mix_format_;  // cbSize says how much of it is the format
  FakeCaptureClient* capture_;       // one reference, ours
};

#pragma GCC diagnostic pop

}  // namespace vn::test
