/*
 * Runs one streaming session from start to end. It opens capture and an encoder, completes the
 * launcher's TCP handshake, reports session_ready, and sets up isolation, the UDP senders, input
 * and audio. It then starts the control loop and the I/O workers, waits for hole-punch probes,
 * runs the frame loop and tears everything down. run() calls these steps in that order, and each
 * step relies on members set by earlier ones: server_ for keys and the destination, io_ for every
 * socket. The destructor repeats the teardown for sessions that stopped part-way.
 */
#include "core/session/streaming_session.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/base/clock.h"
#include "core/base/crash_handler.h"
#include "core/base/log_limit.h"
#include "core/base/log_text.h"
#include "core/base/run_flag.h"

namespace vn {
namespace {

// Two to four I/O threads: a hardware_concurrency of 0 (unknown) or 1 gives 2, and 16 gives 4.
size_t io_worker_count() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4);
}

}  // namespace

StreamingSession::StreamingSession(const SessionConfig& config, SessionBackend* backend, SessionFlags& flags,
                                   const SessionLoopOptions& options)
    : config_(config), agent_(config.agent), backend_(backend), flags_(flags), options_(options) {}

// Every member is checked for null because set-up may have stopped before creating it; the order
// matches tear_down.
StreamingSession::~StreamingSession() {
  // The teardown has run unless set-up stopped half-way; these are harmless twice.
  restore_isolation();
  if (priority_) priority_->restore();
  if (audio_) audio_->stop();
  stop_input();
  if (server_) server_->stop();
  if (video_sender_) video_sender_->close();
  if (audio_sender_) audio_sender_->close();
  stop_workers();
}

bool StreamingSession::run() {
  // Short-circuits: the failing step has already reported the error and released what it opened.
  if (!open_capture() || !open_encoder() || !handshake()) return false;

  if (backend_ != nullptr && !config_.session_id.empty()) {
    // With port_base 9000: video goes to 9000, audio to 9001 and input to 9002, while the TCP
    // control connection uses 9003.
    backend_->send_session_ready(config_.session_id, agent_.public_ip, agent_.port_base,
                                 static_cast<uint16_t>(agent_.port_base + 1),
                                 static_cast<uint16_t>(agent_.port_base + 2));
    spdlog::info("Sent session_ready to SaaS - handshake complete");
  }
  // The frame loop measures max_duration_sec from this point, and tear_down measures the reported
  // duration from it.
  start_us_ = now_us();
  spdlog::info("Session established — keys ready");

  // Create may return null, in which case the hide-desktop and Steam settings only produce a
  // warning.
  isolation_ = SessionIsolation::Create();
  if (isolation_ != nullptr) {
    isolation_->begin({agent_.hide_desktop, agent_.launch_steam, agent_.steam_app_id, agent_.steam_path});
    set_active_isolation(isolation_.get());
  } else if (agent_.hide_desktop || agent_.launch_steam) {
    spdlog::warn("SessionIsolation: not part of this build - the desktop is streamed as it is");
  }

  // Failures from here come after session_ready, so open_media reports them itself and restores
  // isolation.
  if (!open_media()) return false;
  start_control_and_workers();
  wait_for_probes();
  const FrameLoopTotals totals = stream();
  // Reached only after the frame loop returns; run() returns true once streaming was reached.
  tear_down(totals);
  return true;
}

// Does nothing in standalone mode or without a session id. With pause set, the caller is held for
// failure_pause_ms before continuing.
void StreamingSession::report_failure(SessionError code, const char* message, bool pause) {
  if (backend_ == nullptr || config_.session_id.empty()) return;
  backend_->send_error(code, message, config_.session_id);
  if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(options_.failure_pause_ms));
}

bool StreamingSession::open_capture() {
  capture_ = options_.make_capturer ? options_.make_capturer() : nullptr;
  // Fails on a null factory, a null capturer, a failed initialize, or a failed select_output(0);
  // only the first output is used.
  if (capture_ == nullptr || !capture_->initialize() || !capture_->select_output(0)) {
    spdlog::critical("DXGI capture init failed");
    report_failure(SessionError::kCaptureInitFailed, "DXGI screen capture initialization failed.", true);
    capture_.reset();
    return false;
  }
  spdlog::info("DXGI capture initialized: {}x{}", capture_->width(), capture_->height());
  return true;
}

bool StreamingSession::open_encoder() {
  // The encoder needs capture_->device(), so capture must already be open.
  encoder_ = open_first_encoder(options_.encoders, capture_->device(), encoder_config_for(agent_));
  if (encoder_ == nullptr) {
    report_failure(SessionError::kEncoderInitFailed, "No usable video encoder on this machine.", true);
    capture_.reset();
    return false;
  }
  return true;
}

bool StreamingSession::handshake() {
  io_ = std::make_unique<asio::io_context>();
  // The control port is port_base + 3.
  const auto tcp_port = static_cast<uint16_t>(agent_.port_base + 3);
  spdlog::info("Waiting for launcher connection on TCP port {}...", tcp_port);
  server_ = std::make_unique<network::TcpControlServer>(*io_, config_.master_key, config_.token_sha256,
                                                        options_.tcp_timeouts);
  // The predicate lets the handshake wait stop once g_running turns false.
  if (server_->handshake(tcp_port, [] { return !g_running.load(); })) return true;

  const SessionError code = server_->error_code();
  spdlog::critical("TCP handshake failed ({})", to_text(code));
  // The backend hears of it even without a session id: its launcher was turned away.
  if (backend_ != nullptr) backend_->send_error(code, "TCP handshake failed", config_.session_id);
  // server_ was built on *io_, so it is released before io_.
  server_.reset();
  io_.reset();
  encoder_.reset();
  capture_.reset();
  return false;
}

bool StreamingSession::open_media() {
  // The keys come from the completed handshake, so server_ must be set.
  video_encryption_.set_key(server_->video_key().data(), server_->video_key().size());

  const std::string destination = server_->udp_destination();
  if (destination.empty()) {
    spdlog::critical("Could not determine launcher IP");
    // Isolation has already begun in run(), so it is undone before giving up.
    restore_isolation();
    // The backend heard session_ready: it must learn that the session is gone.
    report_failure(SessionError::kMediaSetupFailed, "Could not determine the launcher's UDP address.", false);
    return false;
  }
  spdlog::info("Sending streams to launcher at {}", destination);

  video_sender_ = std::make_unique<network::UdpSender>(*io_, destination, agent_.port_base, kVideoLocalPort);
  if (!video_sender_->open()) {
    spdlog::critical("Video UDP sender open failed");
    restore_isolation();
    report_failure(SessionError::kMediaSetupFailed, "The video UDP socket could not be opened.", false);
    return false;
  }

  // The session starts with no repair packets.
  packetizer_.set_repair_ratio(0);
  audio_encryption_.set_key(server_->audio_key().data(), server_->audio_key().size());
  audio_sender_ = std::make_unique<network::UdpSender>(*io_, destination, static_cast<uint16_t>(agent_.port_base + 1),
                                                       kAudioLocalPort);
  if (!audio_sender_->open()) {
    spdlog::warn("Audio UDP sender open failed — continuing without audio");
    audio_sender_.reset();
  }

  const std::vector<uint8_t>& video_key = server_->video_key();
  const std::vector<uint8_t>& audio_key = server_->audio_key();
  // A probe token is set only from a key of at least kProbeTokenSize bytes; otherwise the sender
  // gets none.
  if (video_key.size() >= network::UdpSender::kProbeTokenSize) video_sender_->set_probe_token(video_key.data(), video_key.size());
  if (audio_sender_ && audio_key.size() >= network::UdpSender::kProbeTokenSize) {
    audio_sender_->set_probe_token(audio_key.data(), audio_key.size());
  }
  video_sender_->start_probe_listening();
  if (audio_sender_) audio_sender_->start_probe_listening();

  // Input failure only produces a warning; the session continues without it.
  start_input();

  if (audio_sender_) {
    // Audio is created only when its sender opened; a missing capture factory passes null to the
    // pipeline.
    audio_ = std::make_unique<AudioPipeline>(options_.make_audio_capture ? options_.make_audio_capture() : nullptr);
  }
  // The sink reaches audio_sender_ through this; it is used only when audio_ exists, which
  // requires the sender.
  const auto audio_sink = [this](const std::vector<network::Packet>& batch) { audio_sender_->enqueue(batch); };
  if (audio_ == nullptr || !audio_->start(audio_encryption_, audio_sink)) {
    spdlog::warn("Audio pipeline not available");
    audio_.reset();
  } else {
    spdlog::info("Audio pipeline started");
  }
  // Always true from here, because audio and input are optional.
  return true;
}

void StreamingSession::start_control_and_workers() {
  // The feedback shares flags_ and packetizer_ with the frame loop; its callbacks are installed
  // before the control loop starts.
  feedback_ = std::make_unique<SessionFeedback>(flags_, packetizer_);
  feedback_->reset();
  network::ControlCallbacks callbacks = feedback_->callbacks();
  server_->set_stats_callback(std::move(callbacks.stats));
  server_->set_command_callback(std::move(callbacks.command));
  server_->set_settings_callback(std::move(callbacks.settings));
  server_->start_control_loop();

  // The work guard keeps io->run() from returning while the queue is empty; stop_workers drops it.
  work_.emplace(asio::make_work_guard(*io_));
  const size_t count = io_worker_count();
  for (size_t i = 0; i < count; ++i) {
    // Each worker holds the raw io_context pointer; stop_workers joins the workers before io_ can
    // go.
    workers_.emplace_back([io = io_.get()] {
      const ThreadCrashStack crash_stack;
      // A handler that throws must not take the process down; the worker
      // logs it and goes back to the queue.
      while (true) {
        try {
          // Returns only once the context is stopped or runs out of work; after a thrown exception
          // the loop calls run() again.
          io->run();
          return;
        } catch (const std::exception& e) {
          spdlog::error("Session I/O worker: unexpected exception: {}", e.what());
        }
      }
    });
  }
}

void StreamingSession::wait_for_probes() {
  spdlog::info("Waiting for UDP hole-punch probes from launcher...");
  // Either wait ends early when the agent stops or the session is asked to end.
  const auto abort = [this] { return !g_running.load() || flags_.end_requested.load(); };
  // A missing probe only produces a warning; streaming goes ahead.
  if (video_sender_->wait_for_probe(options_.video_probe_wait_s, abort)) {
    spdlog::info("Video NAT traversal complete");
  } else {
    spdlog::warn("No valid video UDP probe after {}s - NAT hole-punch not established", options_.video_probe_wait_s);
  }
  if (audio_sender_ == nullptr) return;
  if (audio_sender_->wait_for_probe(options_.audio_probe_wait_s, abort)) {
    spdlog::info("Audio NAT traversal complete");
  } else {
    spdlog::warn("No valid audio UDP probe after {}s - audio may not reach launcher through NAT",
                 options_.audio_probe_wait_s);
  }
}

FrameLoopTotals StreamingSession::stream() {
  // Kept for the streaming phase; tear_down and the destructor restore it.
  priority_ = StreamingPriority::Create();

  FrameLoopParts parts;
  parts.capture = capture_.get();
  parts.encoder = encoder_.get();
  parts.packetizer = &packetizer_;
  parts.encryption = &video_encryption_;
  parts.flags = &flags_;
  // These lambdas capture this and are called only inside loop.run on this thread, while every
  // member they touch exists.
  parts.send = [this](std::vector<network::Datagram>& datagrams) { video_sender_->enqueue_datagrams(datagrams); };
  parts.launcher_connected = [this] { return server_->connected(); };
  parts.counters = [this] {
    MediaCounters c;
    c.video_bytes_sent = video_sender_->bytes_sent();
    c.video_packets_sent = video_sender_->packets_sent();
    c.video_send_errors = video_sender_->send_errors();
    // input_ and audio_ may be null, in which case their counts are reported as 0.
    c.input_events_applied = input_ ? input_->applied() : 0;
    c.audio_packets_sent = audio_ ? audio_->packets_sent() : 0;
    return c;
  };
  parts.take_bitrate_request = [this] { return feedback_->take_bitrate_request(); };
  // The LogLimit is the lambda's own state, so the lambda is mutable; lines.next() decides whether
  // this call logs.
  parts.pace_sender = [this, lines = LogLimit{}](uint64_t bytes_per_second, uint64_t burst_bytes) mutable {
    video_sender_->set_pacing(bytes_per_second, burst_bytes);
    if (lines.next()) {
      spdlog::info("Video pacing: {} kbit/s in bursts of {} bytes", bytes_per_second * 8 / 1000, burst_bytes);
    }
  };

  FrameLoopSettings settings;
  settings.fps = agent_.fps;
  settings.max_duration_sec = agent_.max_duration_sec;
  settings.session_start_us = start_us_;
  FrameLoop loop(parts, settings);
  // Blocks this thread until g_running turns false or the loop ends the session.
  return loop.run(g_running);
}

void StreamingSession::tear_down(const FrameLoopTotals& totals) {
  spdlog::info("Session ending — cleaning up...");
  restore_isolation();
  if (priority_) priority_->restore();
  if (audio_) audio_->stop();
  stop_input();
  // server_ and video_sender_ are used unchecked: run() reaches here only after both were set.
  server_->stop();
  video_sender_->close();
  if (audio_sender_) audio_sender_->close();
  stop_workers();
  // Only this path shuts the encoder down; the destructor does not.
  encoder_->shutdown();

  const uint64_t now = now_us();
  // Guards against a clock reading earlier than start_us_, which would wrap the unsigned
  // subtraction.
  const uint64_t duration_s = now > start_us_ ? (now - start_us_) / 1'000'000 : 0;
  spdlog::info("Session stats: {} frames encoded, {}s duration, {} frames dropped (no key), {} pkts dropped (encrypt)",
               totals.frames_total, duration_s, totals.no_key_drops, totals.encrypt_drops);
  if (backend_ != nullptr && !config_.session_id.empty()) {
    backend_->send_session_ended(config_.session_id, "pipeline_ended", duration_s);
  }
  spdlog::info("Session {} ended cleanly", loggable(config_.session_id));
}

void StreamingSession::start_input() {
  // A null factory or a null injector leaves input_ null, and the warning below follows.
  input_injector_ = options_.make_input_injector ? options_.make_input_injector() : nullptr;
  if (input_injector_ != nullptr) {
    set_active_input(input_injector_.get());
    input_ = std::make_unique<InputReceiver>(*io_, *input_injector_);
    const std::vector<uint8_t>& key = server_->input_key();
    input_->set_key(key.data(), key.size());
  }
  // Input listens on port_base + 2.
  if (input_ == nullptr || !input_->start(static_cast<uint16_t>(agent_.port_base + 2))) {
    spdlog::warn("Input receiver start failed — continuing without input");
    input_.reset();
  }
}

void StreamingSession::stop_input() {
  if (input_) input_->stop();
  // Nothing is held down any more; the injector stays until the session goes.
  if (input_injector_ != nullptr && active_input() == input_injector_.get()) set_active_input(nullptr);
}

void StreamingSession::restore_isolation() {
  if (isolation_ == nullptr) return;
  isolation_->restore_once();
  set_active_isolation(nullptr);
}

void StreamingSession::stop_workers() {
  // Dropping the guard lets run() return and stopping the context ends queued work before the
  // join; clearing makes a second call find nothing to join.
  work_.reset();
  if (io_) io_->stop();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

}  // namespace vn
