/*
 * Drives a PulseAudio client main loop owned by this object, first on the caller's thread and then
 * on a capture thread. initialize() runs the loop synchronously through iterate_until for three
 * steps in order: it connects the context, asks the server for its default sink to form the
 * monitor name, then connects a corked float32 record stream. start() uncorks the stream, installs
 * the read callback and starts capture_loop. capture_loop dispatches on_readable for arriving
 * fragments and inserts silence when none arrive for 50 ms. stop() joins that thread before
 * release() tears down the stream, the context and the loop.
 */
#include "audio/pulse_capture_linux.h"

#include <poll.h>
#include <pulse/pulseaudio.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "core/base/crash_handler.h"

namespace vn {
namespace {

// One frame of float32 stereo is 8 bytes.
constexpr size_t kFrameBytes = LoopbackCapture::kTargetChannels * sizeof(float);
// ~10 ms per fragment: the server hands data over as soon as this much is in.
constexpr uint32_t kFragmentBytes = LoopbackCapture::kTargetRate / 100 * kFrameBytes;

const char* context_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

}  // namespace

PulseCapture::~PulseCapture() { stop(); }

void PulseCapture::set_callback(PcmCallback callback) { callback_ = std::move(callback); }

bool PulseCapture::initialize() {
  // A repeated initialize() first stops any running thread and frees the earlier objects, so each
  // call starts from nothing.
  join_thread();
  release();
  loop_ = pa_mainloop_new();
  if (loop_ == nullptr) {
    spdlog::error("PulseCapture: cannot create the client main loop");
    return false;
  }
  // Installed before any iteration, so every poll the loop makes checks stopping_.
  pa_mainloop_set_poll_func(loop_, &PulseCapture::poll_unless_stopping, this);
  // Each step needs the one before it: the stream needs a ready context and the monitor name. Any
  // failure frees everything set up so far.
  if (!connect_context() || !find_monitor_source() || !connect_stream()) {
    release();
    return false;
  }
  spdlog::info("PulseCapture: initialized loopback of {} ({}Hz, {}ch)", monitor_source_, kTargetRate,
               kTargetChannels);
  return true;
}

bool PulseCapture::connect_context() {
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "vn-agent");
  if (context_ == nullptr) {
    spdlog::error("PulseCapture: cannot create the client context");
    return false;
  }
  // No autospawn: the agent uses the user's server or none, it never starts one.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    spdlog::error("PulseCapture: cannot connect to the sound server: {}", context_error(context_));
    return false;
  }
  // The wait stops on READY or on any terminal state, so a refused connection ends it at once
  // instead of after kSetupTimeout.
  const bool settled = iterate_until(
      [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      kSetupTimeout);
  if (!settled || pa_context_get_state(context_) != PA_CONTEXT_READY) {
    // A false from iterate_until, whether from the deadline or from a loop failure, is reported as
    // a timeout.
    spdlog::error("PulseCapture: cannot connect to the sound server: {}",
                  settled ? context_error(context_) : pa_strerror(PA_ERR_TIMEOUT));
    return false;
  }
  // Installed only after set-up, so any later failure means a lost server, not a failed connect.
  pa_context_set_state_callback(context_, &PulseCapture::on_context_state, this);
  return true;
}

bool PulseCapture::find_monitor_source() {
  // Cleared before asking, so the wait below sees only this request's answer.
  server_info_done_ = false;
  pa_operation* operation = pa_context_get_server_info(context_, &PulseCapture::on_server_info, this);
  if (operation == nullptr) {
    spdlog::error("PulseCapture: cannot ask the sound server for its default sink: {}", context_error(context_));
    return false;
  }
  const bool answered = iterate_until(
      [this] { return server_info_done_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }, kSetupTimeout);
  // Cancelled on timeout, so on_server_info cannot run later for this request.
  if (!answered) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (!answered || !server_info_done_) {
    spdlog::error("PulseCapture: cannot ask the sound server for its default sink: {}",
                  answered ? context_error(context_) : pa_strerror(PA_ERR_TIMEOUT));
    return false;
  }
  // on_server_info leaves the name empty when the server gave no default sink.
  if (monitor_source_.empty()) {
    spdlog::error("PulseCapture: the sound server has no default sink");
    return false;
  }
  return true;
}

bool PulseCapture::connect_stream() {
  // Requesting float32 little-endian 48000 Hz stereo makes the server convert, so the fragment
  // bytes can be handed on as floats unchanged.
  const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kTargetRate, static_cast<uint8_t>(kTargetChannels)};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  stream_ = pa_stream_new(context_, "loopback", &format, &map);
  if (stream_ == nullptr) {
    spdlog::error("PulseCapture: cannot create the record stream: {}", context_error(context_));
    return false;
  }
  pa_buffer_attr attributes;
  // -1 leaves these at the server's default; only fragsize, which governs recording, is set.
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = kFragmentBytes;
  // Corked until start(); ADJUST_LATENCY makes the source itself run at the
  // fragment's latency, so fragments come as they are recorded.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(stream_, monitor_source_.c_str(), &attributes, flags) < 0) {
    spdlog::error("PulseCapture: cannot record from {}: {}", monitor_source_, context_error(context_));
    return false;
  }
  const bool settled = iterate_until(
      [this] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      kSetupTimeout);
  if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
    spdlog::error("PulseCapture: cannot record from {}: {}", monitor_source_,
                  settled ? context_error(context_) : pa_strerror(PA_ERR_TIMEOUT));
    return false;
  }
  pa_stream_set_state_callback(stream_, &PulseCapture::on_stream_state, this);
  return true;
}

bool PulseCapture::start() {
  // A running thread means start() already succeeded.
  if (thread_.joinable()) return true;
  if (stream_ == nullptr) {
    spdlog::error("PulseCapture: start() without a successful initialize()");
    return false;
  }
  // Uncorks (cork 0) with no completion callback; the result is not awaited.
  pa_operation* operation = pa_stream_cork(stream_, 0, nullptr, nullptr);
  if (operation == nullptr) {
    spdlog::error("PulseCapture: cannot start the record stream: {}", context_error(context_));
    return false;
  }
  // The uncork completes on the capture thread, which now owns the loop.
  pa_operation_unref(operation);
  // Reads are hooked up only now, so no data is consumed while set-up runs on the caller's thread.
  pa_stream_set_read_callback(stream_, &PulseCapture::on_stream_read, this);
  // Bytes left over from an earlier run are dropped.
  partial_frame_.clear();
  thread_ = std::thread(&PulseCapture::capture_loop, this);
  spdlog::info("PulseCapture: capture started");
  return true;
}

void PulseCapture::stop() {
  // The thread is joined before release(), so the loop is never freed while it is being run.
  join_thread();
  if (loop_ == nullptr) return;
  release();
  spdlog::info("PulseCapture: stopped");
}

void PulseCapture::join_thread() {
  if (!thread_.joinable()) return;
  // stopping_ is set before the wake-up, so either the poll in progress is woken or the next one
  // returns at once through poll_unless_stopping.
  stopping_.store(true);
  pa_mainloop_wakeup(loop_);
  thread_.join();
  // The poll function would otherwise keep the loop from waiting on anything.
  stopping_.store(false);
}

void PulseCapture::release() {
  if (stream_ != nullptr) {
    // The callbacks are cleared before disconnecting, so none of them reaches this object during
    // teardown.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  if (loop_ != nullptr) {
    // Freed last, because the stream and the context were created on this loop.
    pa_mainloop_free(loop_);
    loop_ = nullptr;
  }
  monitor_source_.clear();
  server_info_done_ = false;
}

bool PulseCapture::iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!done()) {
    // Rounded up to microseconds, the unit pa_mainloop_prepare takes; zero or less means the
    // deadline has passed.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // One prepare, poll and dispatch make up a single iteration; a failure in any of them ends the
    // wait as false.
    if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
        pa_mainloop_dispatch(loop_) < 0) {
      return false;
    }
  }
  return true;
}

void PulseCapture::capture_loop() {
  const ThreadCrashStack crash_stack;
  // If nothing is read, the first silence comes 50 ms after start.
  silence_deadline_ = Clock::now() + kSilenceAfter;
  while (!stopping_.load()) {
    // Waits for data or a wake-up from stop(), never past the silence
    // deadline; once past it, still looks (without waiting) for data that came
    // while this thread was not scheduled before calling it silence.
    const auto wait = std::max(std::chrono::microseconds::zero(),
                               std::chrono::ceil<std::chrono::microseconds>(silence_deadline_ - Clock::now()));
    // A loop failure ends the thread; after it no callback runs, not even silence.
    if (pa_mainloop_prepare(loop_, static_cast<int>(wait.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
        pa_mainloop_dispatch(loop_) < 0) {
      spdlog::error("PulseCapture: the client main loop failed; capture ends");
      return;
    }
    const Clock::time_point now = Clock::now();
    // Deliveries during dispatch push silence_deadline_ forward, so silence is produced only after
    // 50 ms with no data; a quiet sink yields 2400 zero frames every 50 ms. stopping_ is checked
    // again so that a wake-up from stop() adds no silence.
    if (now >= silence_deadline_ && !stopping_.load()) {
      deliver_silence(kSilenceFrames);
      silence_deadline_ = now + kSilenceAfter;
    }
  }
}

void PulseCapture::on_readable() {
  // Drains every queued fragment, since one read callback may cover several.
  while (pa_stream_readable_size(stream_) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    // Zero bytes means the queue is empty; nothing was peeked, so nothing is dropped.
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
    const auto* input = static_cast<const uint8_t*>(data);  // null: a hole, taken as silence

    // Whole frames go to the callback; a frame split across fragments waits
    // in partial_frame_ for its rest.
    staging_.clear();
    size_t used = 0;
    if (!partial_frame_.empty()) {
      // Completes the split frame first: with 5 bytes waiting, 3 are taken from this fragment.
      const size_t take = std::min(kFrameBytes - partial_frame_.size(), bytes);
      if (input != nullptr) {
        partial_frame_.insert(partial_frame_.end(), input, input + take);
      } else {
        partial_frame_.insert(partial_frame_.end(), take, 0);
      }
      used = take;
      // A completed frame goes first in staging_, ahead of this fragment's own frames.
      if (partial_frame_.size() == kFrameBytes) {
        staging_.resize(kTargetChannels);
        std::memcpy(staging_.data(), partial_frame_.data(), kFrameBytes);
        partial_frame_.clear();
      }
    }
    // A 3843-byte fragment with nothing waiting gives 480 frames and leaves 3 bytes in
    // partial_frame_.
    const size_t whole_frames = (bytes - used) / kFrameBytes;
    const size_t first = staging_.size();
    // Zero-filled, so a hole delivers silence in place of its frames.
    staging_.resize(first + whole_frames * kTargetChannels, 0.0f);
    if (input != nullptr) std::memcpy(staging_.data() + first, input + used, whole_frames * kFrameBytes);
    used += whole_frames * kFrameBytes;
    if (input != nullptr) {
      partial_frame_.insert(partial_frame_.end(), input + used, input + bytes);
    } else {
      partial_frame_.insert(partial_frame_.end(), bytes - used, 0);
    }
    // Dropped only after copying; the peeked pointer is not used past this point.
    pa_stream_drop(stream_);

    if (!staging_.empty()) deliver(staging_.data(), static_cast<uint32_t>(staging_.size() / kTargetChannels));
  }
}

void PulseCapture::deliver(const float* samples, uint32_t frames) {
  // Real data postpones the next silence by 50 ms.
  silence_deadline_ = Clock::now() + kSilenceAfter;
  if (callback_) callback_(samples, frames);
}

void PulseCapture::deliver_silence(uint32_t frames) {
  // Leaves silence_deadline_ alone; capture_loop sets it after this call.
  staging_.assign(static_cast<size_t>(frames) * kTargetChannels, 0.0f);
  if (callback_) callback_(staging_.data(), frames);
}

void PulseCapture::on_context_state(pa_context* context, void* /*self*/) {
  // Set after set-up: a failure now means the server went away. The capture
  // thread goes on delivering silence until stop().
  if (pa_context_get_state(context) == PA_CONTEXT_FAILED) {
    spdlog::error("PulseCapture: lost the sound server: {}", context_error(context));
  }
}

void PulseCapture::on_stream_state(pa_stream* stream, void* /*self*/) {
  if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
    spdlog::error("PulseCapture: the record stream failed: {}", context_error(pa_stream_get_context(stream)));
  }
}

void PulseCapture::on_stream_read(pa_stream* /*stream*/, size_t /*bytes*/, void* self) {
  // Forwards the C callback to the object that start() passed as userdata.
  static_cast<PulseCapture*>(self)->on_readable();
}

void PulseCapture::on_server_info(pa_context* /*context*/, const pa_server_info* info, void* self) {
  auto* capture = static_cast<PulseCapture*>(self);
  if (info != nullptr && info->default_sink_name != nullptr && info->default_sink_name[0] != '\0') {
    capture->monitor_source_ = std::string(info->default_sink_name) + ".monitor";
  }
  // Marked done even without a sink name, so find_monitor_source stops waiting and reports the
  // empty name.
  capture->server_info_done_ = true;
}

int PulseCapture::poll_unless_stopping(pollfd* fds, unsigned long count, int timeout_ms, void* self) {
  // Returning 0 acts as a poll with no ready descriptors, so the iteration ends at once and
  // capture_loop sees stopping_.
  if (static_cast<PulseCapture*>(self)->stopping_.load()) return 0;
  return ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
}

}  // namespace vn
