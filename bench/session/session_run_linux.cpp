// One configuration of the frame-loop benchmark: the real FrameLoop with the
// X11 capturer, the OpenH264 software encoder, the packetizer at a 10 % repair
// ratio, ChaCha20-Poly1305 sealing and a UdpSender to a loopback receiver that
// rebuilds the frames. Every time is wall-clock on now_us() (µs), shared by the
// sending and the receiving side of the loopback.
#include "session/session_run_linux.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/session/frame_loop.h"
#include "core/session/session_control.h"
#include "handed_log.h"
#include "encode/i420_convert.h"
#include "network/transport/encryption.h"
#include "network/transport/packetizer.h"
#include "network/transport/udp_sender.h"
#include "session/loopback_receiver_linux.h"
#include "session/samples.h"
#include "session/scene_painter_linux.h"
#include "session/timed_parts.h"
#include "support/io_threads.h"
#include "support/xvfb_linux.h"

namespace vn::bench {
namespace {

// The packetizer takes the repair ratio in hundredths of a percent, so 1000 is 10 %; the heading
// prints it as 1000 / 100 = 10.
constexpr uint32_t kRepairRatio = 1000;  // 0.01 % units: 10 %

// Sets `running` false after `seconds`, or at destruction.
class StopAfter {
 public:
  // The thread sleeps for `seconds` unless the jthread is asked to stop first, and clears
  // `running` either way. Destroying a StopAfter therefore ends its thread without waiting out the
  // full time.
  StopAfter(std::atomic<bool>& running, uint32_t seconds)
      : thread_([&running, seconds](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any cv;
          std::unique_lock lock(mutex);
          // The predicate never turns true, so a spurious wake-up goes back to waiting. Only the
          // timeout or a stop request on the jthread's token ends the wait; nothing notifies the
          // local condition variable.
          cv.wait_for(lock, stop, std::chrono::seconds(seconds), [] { return false; });
          running.store(false);
        }) {}

 private:
  // std::jthread requests a stop and joins on destruction, so the thread cannot outlive the
  // `running` flag it writes.
  std::jthread thread_;
};

// The colour conversion on its own, at the encoder's size, from a real capture.
Samples measure_conversion(DesktopCapturer& capturer, uint32_t width, uint32_t height) {
  // A mid-grey BGRA fallback, used only if no fresh capture of at least the encoder's size comes
  // within the attempts below.
  std::vector<uint8_t> source(size_t{width} * height * 4, 0x80);
  size_t pitch = size_t{width} * 4;
  capture::PixelOrder order = capture::PixelOrder::kBgra;
  capture::CapturedFrame frame;
  // Up to 100 tries, 10 ms apart, so roughly one second at most before falling back to the grey
  // picture.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A larger capture is accepted; only its first `height` rows are copied, and the conversion
    // reads `width` pixels from each.
    if (capturer.capture_frame(frame) == CaptureStatus::kNewFrame && frame.picture.pixels != nullptr &&
        frame.picture.width >= width && frame.picture.height >= height) {
      pitch = frame.picture.row_pitch;
      order = frame.picture.order;
      // Whole rows are copied at the capture's own pitch, padding included, so the conversion
      // below uses that pitch as the source stride. The capture is released right after the copy.
      source.assign(frame.picture.pixels, frame.picture.pixels + pitch * height);
      capturer.release_frame();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Sized from the I420 layout for width x height, which is the encoder's size, not the capture's.
  std::vector<uint8_t> i420(encode::I420Layout::of(width, height).total_size());
  Samples samples;
  // The first 5 conversions warm caches and are not recorded; the next 200 are.
  constexpr int kWarmUp = 5;
  constexpr int kRuns = 200;
  for (int i = 0; i < kWarmUp + kRuns; ++i) {
    const uint64_t t0 = now_us();
    encode::convert_to_i420(source.data(), pitch, order, width, height, i420.data());
    const uint64_t t1 = now_us();
    if (i >= kWarmUp) samples.add(t1 - t0);
  }
  return samples;
}

// One frame from the encoder's return to its last datagram handed to the
// kernel; times on now_us().
struct FrameRecord {
  uint64_t encoded_us = 0;      // the encoder returned the picture
  size_t bytes = 0;             // the access unit
  uint64_t handed_over_us = 0;  // the loop's last run of it was queued on the sender
  // Zero means no datagram of this frame has been queued yet, and close_frame then drops the
  // record. Otherwise it holds the running total `enqueued` after the frame's last run.
  uint64_t last_datagram = 0;   // its last datagram's number in the sender's count
};

// Prints the median, 99th percentile and mean in ms, or "n/a" when nothing was recorded.
void print_budget(const char* name, const Samples& samples) {
  if (samples.empty()) {
    std::printf("    %-44s %9s\n", name, "n/a");
    return;
  }
  std::printf("    %-44s %9.3f %9.3f %9.3f\n", name, ms(samples.percentile(0.5)), ms(samples.percentile(0.99)),
              ms(samples.mean()));
}

// The mean comes from the loop's summed time divided by frames. The median comes from per-frame
// samples, which only capture and encode have; the other stages pass empty Samples and show "n/a".
void print_stage(const char* name, uint64_t sum_us, uint64_t frames, const Samples& samples) {
  const double mean = frames == 0 ? 0.0 : static_cast<double>(sum_us) / static_cast<double>(frames);
  if (samples.empty()) {
    std::printf("  %-24s %9.3f %9s\n", name, ms(mean), "n/a");
  } else {
    std::printf("  %-24s %9.3f %9.3f\n", name, ms(mean), ms(samples.percentile(0.5)));
  }
}

}  // namespace

bool run_config(const Config& config) {
  // A content rate of 0 means the painter changes the picture every frame period.
  const uint32_t content_fps = config.content_fps != 0 ? config.content_fps : config.fps;
  std::printf("\n== %ux%u @ %u fps, %.1f Mbit/s, %u %% repair, %u s, content at %u Hz, encoder threads %s ==\n",
              config.width, config.height, config.fps, config.bitrate_bps / 1e6, kRepairRatio / 100, config.seconds,
              content_fps,
              config.encoder_threads != 0 ? std::to_string(config.encoder_threads).c_str() : "default");
  test::XvfbServer xvfb;
  test::XvfbOptions options;
  options.width = config.width;
  options.height = config.height;
  if (!xvfb.start(options)) {
    std::printf("  Xvfb did not start\n");
    return false;
  }
  // Built here rather than with display_name(), whose inlined "+" trips a
  // false -Wrestrict in GCC 12.
  std::string display_name = ":";
  display_name += std::to_string(xvfb.display_number());
  // DISPLAY is set before the capturer below is created; that capturer is given no display name
  // here.
  test::ScopedEnv display_env("DISPLAY", display_name.c_str());
  ScenePainter painter(config.width, config.height, content_fps);
  if (!painter.start(display_name)) {
    std::printf("  cannot open the Xvfb display for painting\n");
    return false;
  }

  PendingFrame pending;
  StageSamples stages;
  // `pending` is shared by the capturer, the encoder and the send hook. The first two add time to
  // it, and the send hook moves it into `stages` once per frame.
  TimedCapturer capturer(DesktopCapturer::Create(), pending);
  if (!capturer.initialize() || !capturer.select_output(0)) {
    std::printf("  the X11 capturer did not start\n");
    return false;
  }
  TimedEncoder encoder(pending);
  encode::EncoderConfig encoder_config;
  encoder_config.width = config.width;
  encoder_config.height = config.height;
  encoder_config.fps = config.fps;
  encoder_config.bitrate_bps = config.bitrate_bps;
  // The ceiling is 1.5 times the target, divided first: 15,000,000 gives 7,500,000 * 3 =
  // 22,500,000.
  encoder_config.max_bitrate_bps = config.bitrate_bps / 2 * 3;
  encoder_config.threads = config.encoder_threads;
  if (!encoder.initialize(capturer.device(), encoder_config)) {
    std::printf("  the software encoder did not open\n");
    return false;
  }
  network::Packetizer packetizer;
  packetizer.set_repair_ratio(kRepairRatio);
  // Each run uses a fresh random key. The receiver gets the same key so it can open what
  // `encryption` seals.
  std::array<uint8_t, network::Encryption::kKeySize> key{};
  randombytes_buf(key.data(), key.size());
  network::Encryption encryption;
  encryption.set_key(key.data(), key.size());

  LoopbackReceiver receiver(key);
  if (!receiver.open()) {
    std::printf("  the loopback receiver socket could not be opened\n");
    return false;
  }
  test::IoThreads io(2);
  network::UdpSender sender(io.io(), "127.0.0.1", receiver.port(), 0);
  if (!sender.open()) {
    std::printf("  the UDP sender did not open\n");
    return false;
  }

  SessionFlags flags;
  FrameLoopParts parts;
  parts.capture = &capturer;
  parts.encoder = &encoder;
  parts.packetizer = &packetizer;
  parts.encryption = &encryption;
  parts.flags = &flags;
  // Always reports the launcher as connected, so that condition never interrupts the loop.
  parts.launcher_connected = [] { return true; };
  parts.counters = [&sender] {
    MediaCounters counters;
    counters.video_bytes_sent = sender.bytes_sent();
    counters.video_packets_sent = sender.packets_sent();
    counters.video_send_errors = sender.send_errors();
    return counters;
  };
  HandedLog handed;
  // The observer is called with the sender's running total of datagrams handed to the kernel.
  // HandedLog keeps these totals so time_reaching() can later find when a given total was reached.
  sender.set_handed_observer([&handed](uint64_t total) { handed.record(total); });
  std::vector<FrameRecord> records;
  FrameRecord current;
  uint64_t enqueued = 0;
  // A picture enters `records` only if at least one datagram run was sent for it.
  const auto close_frame = [&] {
    if (current.last_datagram != 0) records.push_back(current);
    current = {};
  };
  // Called from inside encode(), before the loop sends anything. Each new picture therefore closes
  // the previous one, so frame boundaries follow the encoder's output.
  encoder.on_picture = [&](uint64_t done_us, size_t bytes) {
    close_frame();
    current.encoded_us = done_us;
    current.bytes = bytes;
  };
  // The loop may send one frame in several runs. Only the first run, seen by last_datagram still
  // being 0, takes the capture and encode times and resets `pending`. Later runs move the
  // hand-over time and the total forward: with 10 datagrams queued before, runs of 3 and 2 leave
  // last_datagram at 15.
  parts.send = [&](std::vector<network::Datagram>& run) {
    if (current.last_datagram == 0) {
      stages.capture.add(pending.capture_us);
      stages.encode.add(pending.encode_us);
      pending = {};
    }
    enqueued += run.size();
    sender.enqueue_datagrams(run);
    current.handed_over_us = now_us();
    current.last_datagram = enqueued;
  };

  FrameLoopSettings settings;
  settings.fps = config.fps;
  settings.session_start_us = now_us();
  std::atomic<bool> running{true};
  const uint64_t start_us = now_us();
  FrameLoopTotals totals;
  {
    StopAfter stopper(running, config.seconds);
    // The inner scope destroys the stopper, joining its thread, as soon as run() returns.
    totals = FrameLoop(parts, settings).run(running);
  }
  // Closes the final picture, since no later on_picture call will.
  close_frame();
  const double elapsed_s = static_cast<double>(now_us() - start_us) / 1e6;

  // Let the queue drain and the last datagrams arrive before counting.
  for (int i = 0; i < 200 && sender.queued() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  receiver.stop();
  // Measured after the loop and the drain, so the conversion runs do not compete with the loop's
  // work.
  const Samples conversion = measure_conversion(capturer.inner(), config.width, config.height);

  const StageTimes& st = totals.stages;
  const uint64_t frames = st.frames;
  const auto per_frame = [frames](uint64_t sum_us) {
    return frames == 0 ? 0.0 : static_cast<double>(sum_us) / static_cast<double>(frames);
  };
  std::printf("  frames %llu in %.2f s: %.2f fps (target %u); captures new %llu, unchanged %llu; "
              "encoder skips %llu; painter frames %llu\n",
              static_cast<unsigned long long>(frames), elapsed_s, static_cast<double>(frames) / elapsed_s,
              config.fps, static_cast<unsigned long long>(capturer.new_frames),
              static_cast<unsigned long long>(capturer.no_change), static_cast<unsigned long long>(encoder.skipped),
              static_cast<unsigned long long>(painter.frames_painted()));
  // For example, 20,000,000 bytes sent in 10 s gives 16 Mbit/s, which is 2.00x a configured 8
  // Mbit/s.
  const double sent_mbit = static_cast<double>(sender.bytes_sent()) * 8.0 / elapsed_s / 1e6;
  std::printf("  key frames %llu of %llu; %.2f Mbit/s sent = %.2fx the configured rate\n",
              static_cast<unsigned long long>(encoder.key_frames), static_cast<unsigned long long>(frames), sent_mbit,
              sent_mbit / (config.bitrate_bps / 1e6));
  std::printf("  stage (per frame)          mean ms    p50 ms\n");
  print_stage("capture", st.capture_us, frames, stages.capture);
  print_stage("encode (incl. convert)", st.encode_us, frames, stages.encode);
  print_stage("packetize + FEC", st.packetize_us, frames, Samples{});
  print_stage("seal", st.seal_us, frames, Samples{});
  print_stage("enqueue", st.enqueue_us, frames, Samples{});

  // Per frame from the encoder's return: the loop's own work (packetize, FEC,
  // seal, hand-over), and until the sender handed its last datagram to the
  // kernel; key frames and the largest tenth apart, as they carry most bytes.
  Samples own_work, to_kernel;
  std::vector<size_t> sizes;
  for (const FrameRecord& r : records) sizes.push_back(r.bytes);
  std::sort(sizes.begin(), sizes.end());
  // The threshold is the size at index n * 9 / 10 of the sorted list. With 50 frames that is index
  // 45, so the 5 largest frames and any ties count as large. With no records the threshold is 0.
  const size_t large = sizes.empty() ? 0 : sizes[sizes.size() * 9 / 10];
  Samples to_kernel_large;
  uint64_t unmatched = 0;
  for (const FrameRecord& r : records) {
    own_work.add(r.handed_over_us - r.encoded_us);
    const uint64_t at_kernel = handed.time_reaching(r.last_datagram);
    // A total never reached gives 0. A hand-over time earlier than the encoder's return cannot
    // belong to this frame. Either case is counted as unmatched rather than timed.
    if (at_kernel == 0 || at_kernel < r.encoded_us) {
      ++unmatched;
      continue;
    }
    to_kernel.add(at_kernel - r.encoded_us);
    if (r.bytes >= large) to_kernel_large.add(at_kernel - r.encoded_us);
  }
  std::printf("  per frame from the encoder's return          p50 ms    p99 ms   mean ms\n");
  print_budget("agent's own work (packetize..hand-over)", own_work);
  print_budget("last datagram handed to the kernel", to_kernel);
  char large_name[64];
  std::snprintf(large_name, sizeof(large_name), "  the largest tenth (>= %.1f KB)", static_cast<double>(large) / 1024.0);
  print_budget(large_name, to_kernel_large);
  if (unmatched != 0) {
    std::printf("    (%llu frames without a hand-over time)\n", static_cast<unsigned long long>(unmatched));
  }

  const double encode_mean = per_frame(st.encode_us);
  const double convert_mean = conversion.mean();
  // The share is conversion mean over encode mean: 1.2 ms against 6 ms prints 20.0 %.
  std::printf("  colour conversion (convert_to_i420, %s, measured apart): mean %.3f ms, p50 %.3f ms = %.1f %% of "
              "encode\n",
              encode::convert_path_name(encode::best_convert_path()), ms(convert_mean),
              ms(conversion.percentile(0.5)), encode_mean > 0 ? 100.0 * convert_mean / encode_mean : 0.0);
  // Capture is summed together with the loop's per-frame stages after encoding; encode itself is
  // left out.
  const double own = per_frame(st.capture_us + st.packetize_us + st.seal_us + st.enqueue_us);
  std::printf("  capture + packetize + seal + enqueue: %.3f ms/frame = %.1f %% of encode time\n",
              ms(own), encode_mean > 0 ? 100.0 * own / encode_mean : 0.0);
  // Only when encode exceeds the conversion, so the divisor stays positive. For example, own 0.8
  // ms, conversion 1.2 ms and encode 6 ms give 2.0 / 4.8 = 41.7 %.
  if (encode_mean > convert_mean) {
    std::printf("    with the conversion counted as the agent's: %.3f ms = %.1f %% of the encode proper\n",
                ms(own + convert_mean), 100.0 * (own + convert_mean) / (encode_mean - convert_mean));
  }
  std::printf("  sent %llu datagrams (%.2f Mbit/s, %llu errors); received %llu, %llu frames complete "
              "(%llu rebuilt, %llu given up, %llu rejected); receive buffer %.1f MiB\n",
              static_cast<unsigned long long>(sender.packets_sent()),
              static_cast<double>(sender.bytes_sent()) * 8.0 / elapsed_s / 1e6,
              static_cast<unsigned long long>(sender.send_errors()),
              static_cast<unsigned long long>(receiver.datagrams), static_cast<unsigned long long>(receiver.frames),
              static_cast<unsigned long long>(receiver.rebuilt),
              static_cast<unsigned long long>(receiver.frames_given_up()),
              static_cast<unsigned long long>(receiver.rejected), receiver.buffer_bytes() / 2 / 1048576.0);
  if (receiver.latency.empty()) {
    std::printf("  latency: no frame completed\n");
  } else {
    const double p50 = receiver.latency.percentile(0.5);
    // The median latency minus the mean encode time, per the label.
    std::printf("  latency capture -> complete: p50 %.3f ms, p99 %.3f ms; p50 - mean encode %.3f ms\n", ms(p50),
                ms(receiver.latency.percentile(0.99)), ms(p50 - encode_mean));
  }
  std::fflush(stdout);
  // A run counts as done when the loop reports at least one frame.
  return frames > 0;
}

}  // namespace vn::bench
