/*
 * Runs one launcher session on a single asio io_context. run() opens the output files and media
 * sockets, arms the signal handlers and connects the control channel, then blocks in io_.run()
 * until finish() stops the loop. Control then passes from connect to the auth line, then to the
 * handshake reply, then to on_session_ready. That step builds the video, audio and input
 * pipelines, starts both media receivers and turns tick_ from the 20 s handshake limit into the
 * 100 ms tick. Each tick re-probes, settles the video, checks the end conditions and, once a
 * second, reports and pings. Most handlers check finishing_, which finish() sets once.
 */
#include "session.h"

#include <sodium.h>

#include <asio/post.hpp>
#include <algorithm>
#include <csignal>

#include "core/base/clock.h"
#include "network/transport/erasure_code.h"
#include "network/transport/udp_sender.h"
#include "probe.h"

namespace vn::launcher {
namespace {

// Period of on_tick: probes, video settling, reports and the end checks all run at this rate, so
// time limits are met to within about one tick.
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr uint64_t kReportIntervalUs = 1'000'000;
// Minimum gap between two key-frame requests; request_key_frame drops any that come sooner.
constexpr uint64_t kIdrSpacingUs = 500'000;
// Added to the duration before a session that never saw media ends as "no media": with duration_s
// 10 that is 15 s after session_ready.
constexpr uint64_t kNoMediaGraceUs = 5'000'000;
constexpr auto kHandshakeLimit = std::chrono::seconds(20);
constexpr auto kCloseLimit = std::chrono::seconds(1);
// Caps the messages kept and printed; the violation count itself keeps growing.
constexpr size_t kKeptViolationMessages = 20;

// Truncates toward zero: 2.5 s gives 2'500'000 µs.
uint64_t seconds_to_us(double seconds) { return static_cast<uint64_t>(seconds * 1e6); }

}  // namespace

// Every port comes from two bases: with port_base 9000 and media_port 9100, video listens on 9000
// and audio on 9001, input goes to 9002, the TCP control channel to 9003, and probes go to 9100
// and 9101.
SessionEndpoints SessionEndpoints::from(const Options& options) {
  SessionEndpoints endpoints;
  endpoints.host = options.host;
  endpoints.tcp_port = static_cast<uint16_t>(options.port_base + 3);
  endpoints.video_local_port = options.port_base;
  endpoints.audio_local_port = static_cast<uint16_t>(options.port_base + 1);
  endpoints.video_probe_port = options.media_port;
  endpoints.audio_probe_port = static_cast<uint16_t>(options.media_port + 1);
  endpoints.input_port = static_cast<uint16_t>(options.port_base + 2);
  return endpoints;
}

// Only stores its inputs and binds the asio objects to io_; nothing runs until run().
Session::Session(Options options, SessionEndpoints endpoints, std::vector<InputStep> input_steps,
                 SessionObserver* observer)
    : options_(std::move(options)),
      endpoints_(std::move(endpoints)),
      observer_(observer),
      signals_(io_),
      tick_(io_),
      channel_(io_),
      media_(io_),
      input_steps_(std::move(input_steps)) {}

Session::~Session() = default;

// The packet is copied into a handler so the send happens on the session thread; the checks run
// there too, which drops a packet posted before session_ready, after finish, or when no sender was
// created.
void Session::post_input(const InputPacket& packet) {
  asio::post(io_, [this, packet] {
    if (ready_ && !finishing_ && input_sender_) send_input(packet);
  });
}

// Posted rather than called so finish runs on the session thread after anything posted earlier;
// finish ignores later calls, so only the first end reason stands.
void Session::request_stop(std::string reason) {
  asio::post(io_, [this, reason = std::move(reason)] { finish(reason); });
}

// Set-up failures return kExitFailure before the loop starts. After the loop, a session that never
// became ready prints fail_message_ if set, else the end reason, and returns the fail code if one
// was recorded.
int Session::run(std::ostream& out, std::ostream& err) {
  err_ = &err;
  // Both must succeed before the pipelines built at session_ready can verify or rebuild any
  // datagram.
  if (sodium_init() < 0 || !network::erasure_code_init()) {
    err << "launcher: cannot initialise libsodium / the erasure code\n";
    return kExitFailure;
  }
  if (!options_.h264_path.empty()) {
    // trunc: an existing file at the path is replaced.
    h264_file_.open(options_.h264_path, std::ios::binary | std::ios::trunc);
    if (!h264_file_) {
      err << "launcher: cannot open " << options_.h264_path << " for writing\n";
      return kExitFailure;
    }
  }
  std::string error;
  if (!options_.wav_path.empty() && !wav_.open(options_.wav_path, error)) {
    err << "launcher: " << error << "\n";
    return kExitFailure;
  }
  if (!media_.open(endpoints_.video_local_port, endpoints_.audio_local_port, error)) {
    err << "launcher: " << error << "\n";
    return kExitFailure;
  }

  // SIGINT and SIGTERM go through finish, so a Ctrl-C still ends the session with the agent and
  // prints the summary.
  signals_.add(SIGINT);
  signals_.add(SIGTERM);
  signals_.async_wait([this](const asio::error_code& e, int) {
    if (!e) finish("interrupted");
  });
  // connect_timeout_s is in seconds; 2.5 becomes 2500 ms.
  const auto timeout = std::chrono::milliseconds(static_cast<int64_t>(options_.connect_timeout_s * 1000));
  channel_.connect(endpoints_.host, endpoints_.tcp_port, timeout,
                   [this](const std::string& connect_error) { on_connected(connect_error); });
  // Returns only once finish has stopped io_, either directly after the graceful close or through
  // a posted stop.
  io_.run();

  if (!ready_) {
    err << "launcher: " << (fail_message_.empty() ? end_reason_ : fail_message_) << "\n";
    return fail_code_ >= 0 ? fail_code_ : kExitFailure;
  }
  // Also closes the output files and chooses the exit code returned below.
  build_summary();
  out << summary_text(summary_);
  if (!options_.summary_json_path.empty()) {
    std::ofstream json(options_.summary_json_path, std::ios::trunc);
    json << summary_json(summary_) << "\n";
    json.close();
    // Checked after close so that a failed flush is reported too; the exit code is not affected.
    if (!json) err << "launcher: cannot write " << options_.summary_json_path << "\n";
  }
  return summary_.exit_code;
}

// The auth line is queued before reading starts, and tick_ serves here as the 20 s handshake limit
// until on_session_ready cancels it.
void Session::on_connected(const std::string& error) {
  if (!error.empty()) {
    fail(kExitFailure, error);
    return;
  }
  channel_.send(auth_line(options_));
  channel_.start_reading([this](std::string_view line) { on_line(line); },
                         [this](const std::string& reason, bool framing) { on_channel_end(reason, framing); });
  tick_.expires_after(kHandshakeLimit);
  tick_.async_wait([this](const asio::error_code& e) {
    // ready_ is rechecked because an expiry already queued when session_ready arrived is no longer
    // aborted by the cancel.
    if (!e && !ready_) fail(kExitFailure, "no session_ready within 20 s");
  });
}

// Before session_ready each line is read as the handshake reply, after it as an agent control
// line; lines after finish are ignored.
void Session::on_line(std::string_view line) {
  if (finishing_) return;
  if (!ready_) {
    const HandshakeReply reply = parse_handshake_reply(line);
    switch (reply.kind) {
      // A malformed session_ready counts as a protocol violation (exit 3), while an explicit agent
      // error is a plain failure (exit 1).
      case HandshakeReply::Kind::kReady: on_session_ready(reply.keys); return;
      case HandshakeReply::Kind::kAgentError: fail(kExitFailure, "agent refused the session: " + reply.detail); return;
      case HandshakeReply::Kind::kInvalid: fail(kExitViolation, "invalid session_ready: " + reply.detail); return;
    }
    return;
  }
  // Well-formed lines of other kinds are accepted without action.
  const AgentLine parsed = parse_agent_line(line);
  switch (parsed.kind) {
    case AgentLine::Kind::kNotObject: violation("control line is not a JSON object"); break;
    case AgentLine::Kind::kBadPong: violation("pong without an unsigned integer ts"); break;
    case AgentLine::Kind::kOther: break;
    case AgentLine::Kind::kPong:
      // A pong must echo the ts of a ping sent by report(); both ends use now_us(), so a ts of
      // 5'000'000 answered at 5'012'500 gives 12.5 ms.
      if (!pings_.answer(parsed.ts)) {
        violation("pong for a ping never sent (ts " + std::to_string(parsed.ts) + ")");
        break;
      }
      rtt_ms_ = double(now_us() - parsed.ts) / 1000.0;
      break;
  }
}

// Before session_ready any close fails the session with exit 1. After it, a framing error also
// counts as a violation before the session finishes with the channel's reason.
void Session::on_channel_end(const std::string& reason, bool framing) {
  if (!ready_) {
    // The agent answers a bad token or auth line by closing without a word;
    // its error code (AUTH_REJECTED, ...) goes only to its backend.
    fail(kExitFailure, "no session_ready (" + reason + "): the agent rejected the handshake");
    return;
  }
  if (framing) violation(reason);
  finish(reason);
}

// ready_ is set first, which switches on_line and post_input to session mode. video_ and audio_
// are built before any step that can fail, so the summary can rely on both.
void Session::on_session_ready(const SessionKeys& keys) {
  ready_ = true;
  ready_us_ = now_us();
  last_report_us_ = ready_us_;
  // The video pipeline reports back through these callbacks: violations, key-frame requests
  // (spaced by request_key_frame) and each decoded picture.
  VideoPipeline::Events events;
  events.violation = [this](const std::string& message) { violation(message); };
  events.need_key_frame = [this] { request_key_frame(); };
  events.frame_decoded = [this] {
    if (observer_) observer_->on_picture(*video_->picture(), video_->picture_frame_id(), video_->picture_capture_us());
    // frame_limit 0 means no limit; with 300 the session finishes right after the 300th decoded
    // picture.
    if (options_.frame_limit != 0 && video_->counters().frames_decoded >= options_.frame_limit) finish("frame limit");
  };
  video_ = std::make_unique<VideoPipeline>(keys.video, keys.audio, options_.drop_pct, options_.seed,
                                           h264_file_.is_open() ? &h264_file_ : nullptr, std::move(events));
  // Each authentic audio packet goes to the listener and to the observer with the same arrival
  // time.
  audio_ = std::make_unique<AudioCounter>(
      keys.audio, keys.video, [this](const std::string& message) { violation(message); },
      [this](const network::PacketHeader& header, std::span<const uint8_t> opus) {
        const uint64_t now = now_us();
        if (audio_listener_) audio_listener_->on_packet(header, opus, now);
        if (observer_) observer_->on_audio_packet(header.frame_id, opus, now);
      });
  {
    std::string error;
    std::optional<AudioDecoder> decoder = AudioDecoder::create(error);
    if (!decoder) {
      fail(kExitFailure, error);
      return;
    }
    // The WAV writer is passed only when run() opened a path.
    audio_listener_ = std::make_unique<AudioListener>(std::move(*decoder), wav_.is_open() ? &wav_ : nullptr);
  }

  const asio::ip::address agent = channel_.remote_address();
  // Without a script or an observer no sender exists, and post_input's check drops everything.
  if (!input_steps_.empty() || observer_ != nullptr) {  // an observer's side may post input
    input_sender_ = std::make_unique<InputSender>(io_, keys.input);
    std::string error;
    if (!input_sender_->open({agent, endpoints_.input_port}, error)) {
      fail(kExitFailure, error);
      return;
    }
    if (!input_steps_.empty()) {
      // Created here but started only by on_media, so the script's timing begins with the first
      // media rather than with the handshake.
      input_player_ = std::make_unique<InputPlayer>(io_, std::move(input_steps_),
                                                    [this](const InputPacket& packet) { send_input(packet); });
    }
  }
  // Each receiver callback returns whether the datagram was authentic media; the first true result
  // from either stream triggers on_media.
  media_.start(MediaReceiver::kVideo, {agent, endpoints_.video_probe_port}, make_probe(keys.video),
               [this](std::span<const uint8_t> datagram) {
                 const uint64_t now = now_us();
                 const bool media = video_->on_datagram(datagram, now);
                 if (media) on_media(now);
                 return media;
               });
  media_.start(MediaReceiver::kAudio, {agent, endpoints_.audio_probe_port}, make_probe(keys.audio),
               [this](std::span<const uint8_t> datagram) {
                 const bool media = audio_->on_datagram(datagram);
                 if (media) on_media(now_us());
                 return media;
               });
  // First probes go out now rather than a tick later; on_tick repeats them.
  media_.send_probes(now_us());
  tick_.cancel();  // the handshake limit
  // From here on tick_ is the 100 ms tick.
  tick_.expires_after(kTick);
  tick_.async_wait([this](const asio::error_code& e) {
    if (!e) on_tick();
  });
}

// An authentic media datagram: the first one starts the streaming time and
// the input script.
void Session::on_media(uint64_t now) {
  if (first_media_us_ != 0) return;
  first_media_us_ = now;
  if (input_player_) input_player_->start();
}

void Session::send_input(const InputPacket& packet) {
  // A failed send is printed only when input_failures_.next() allows it; the session goes on
  // either way.
  if (!input_sender_->send(packet) && input_failures_.next()) {
    *err_ << "launcher: " << input_sender_->last_error() << "\n";
  }
}

void Session::on_tick() {
  if (finishing_) return;
  const uint64_t now = now_us();
  media_.send_probes(now);
  video_->settle(now);
  if (now - last_report_us_ >= kReportIntervalUs) report(now);
  // Before any media: ends once the duration plus the grace has passed since session_ready.
  if (first_media_us_ == 0 && now - ready_us_ >= seconds_to_us(options_.duration_s) + kNoMediaGraceUs) {
    finish("no media");
    return;
  }
  // The duration counts from the first media, not from session_ready; 0 turns this limit off.
  if (options_.duration_s > 0 && first_media_us_ != 0 && now - first_media_us_ >= seconds_to_us(options_.duration_s)) {
    finish("duration reached");
    return;
  }
  // The calls above can reach finish through the pipeline's callbacks; a wait armed after finish's
  // cancel would not be cancelled.
  if (finishing_) return;
  tick_.expires_after(kTick);
  tick_.async_wait([this](const asio::error_code& e) {
    if (!e) on_tick();
  });
}

// Once a second: the stats of the last interval, then a ping.
void Session::report(uint64_t now) {
  // Each rate is a counter's change since the last report over the real elapsed time, which can
  // exceed 1 s by up to a tick: 31 more frames over 1.05 s give 29.5 fps.
  const double elapsed_s = double(now - last_report_us_) / 1e6;
  const uint64_t decoded = video_->counters().frames_decoded;
  const uint64_t bytes = video_->counters().access_unit_bytes;
  const uint64_t datagram_bytes = video_->counters().bytes;
  const uint64_t data_payload_bytes = video_->counters().data_payload_bytes;
  const uint64_t complete = video_->counters().frames_complete;
  // Loss for this interval comes from the meter's window rather than from a counter difference.
  const LossMeter::Counts loss = video_->loss().take_window();
  StatsReport stats;
  stats.rtt_ms = rtt_ms_ < 0 ? 0 : rtt_ms_;
  stats.packet_loss_pct = loss.loss_pct();
  stats.decoded_fps = elapsed_s > 0 ? double(decoded - decoded_at_report_) / elapsed_s : 0;
  stats.jitter_ms = video_->jitter().jitter_ms();
  // The stats line and a ping go out every report, even before media; the ping's ts is matched
  // later in on_line.
  channel_.send(stats_line(stats));
  pings_.sent(now);
  channel_.send(ping_line(now));
  // kbit/s of a byte counter over this interval.
  const auto kbps = [elapsed_s](uint64_t total, uint64_t at_report) {
    return elapsed_s > 0 ? double(total - at_report) * 8 / elapsed_s / 1000 : 0.0;
  };
  // kbit/s over 1000: Mbit/s of complete access units.
  const double video_mbps = kbps(bytes, bytes_at_report_) / 1000;
  const std::optional<double> latency_ms = video_->take_latency_window_ms();
  // Frames not rebuilt or lost whole, of those due (ids the encoder skipped
  // are not due).
  const uint64_t due = complete - complete_at_report_ + loss.frames_lost;
  // Example: 12 frames completed and 3 lost this second give 3 of 15 due, 20 %; with none due the
  // figure is 0.
  const double loss_after_fec_pct = due == 0 ? 0 : 100.0 * double(loss.frames_lost) / double(due);
  SecondFigures second;
  second.decoded_fps = stats.decoded_fps;
  second.delivered_kbps = kbps(datagram_bytes, datagram_bytes_at_report_);
  second.loss_before_fec_pct = stats.packet_loss_pct;
  second.broken_pct = loss_after_fec_pct;
  second.latency_ms = latency_ms;
  if (rate_control_active()) {
    // What arrived of the stream itself, not only of the frames that could be
    // rebuilt (under heavy loss few are, and their bytes would understate the
    // link), and without repair and framing, which the agent adds on top of
    // the target.
    const double stream_kbps = kbps(data_payload_bytes, data_payload_at_report_);
    // A zero target means no change, so a bitrate line is sent only when the controller moves the
    // target.
    if (const uint32_t target = rate_->on_second({second.broken_pct, latency_ms, stream_kbps}); target != 0) {
      channel_.send(bitrate_line(target));
    }
    second.target_kbps = rate_->target_kbps();
  }
  // Seconds before the first media are not kept, and seconds past Summary::kMaxSeconds are
  // dropped.
  if (first_media_us_ != 0 && seconds_.size() < Summary::kMaxSeconds) seconds_.push_back(second);
  if (observer_) {
    LiveStats live;
    live.decoded_fps = stats.decoded_fps;
    live.video_mbps = video_mbps;
    live.loss_before_fec_pct = stats.packet_loss_pct;
    live.frames_lost = loss.frames_lost;
    live.loss_after_fec_pct = loss_after_fec_pct;
    if (rtt_ms_ >= 0) live.rtt_ms = rtt_ms_;
    live.latency_ms = latency_ms;
    live.jitter_ms = stats.jitter_ms;
    live.frames_decoded = decoded;
    observer_->on_stats(live);
  }
  // The baselines advance only here, so the next report covers exactly the time since this one.
  last_report_us_ = now;
  decoded_at_report_ = decoded;
  bytes_at_report_ = bytes;
  datagram_bytes_at_report_ = datagram_bytes;
  data_payload_at_report_ = data_payload_bytes;
  complete_at_report_ = complete;
}

// The controller starts with the stream: seconds before media say nothing.
bool Session::rate_control_active() {
  // The controller is created at the first report after media, starting from bitrate_kbps; a value
  // below 1 starts it at 1.
  if (!options_.rate_control || first_media_us_ == 0) return false;
  if (!rate_) rate_ = std::make_unique<RateController>(static_cast<uint32_t>(std::max(options_.bitrate_kbps, 1)));
  return true;
}

void Session::request_key_frame() {
  const uint64_t now = now_us();
  // Example: after a request at t, another at t + 300 ms is dropped and one at t + 600 ms goes
  // out.
  if (finishing_ || (last_idr_us_ != 0 && now - last_idr_us_ < kIdrSpacingUs)) return;
  last_idr_us_ = now;
  // The spacing counts from the attempt, but only a send that succeeded is counted.
  if (channel_.send(command_line("request_idr"))) ++idr_requests_;
}

void Session::violation(const std::string& message) {
  // Every violation counts toward exit code 3, but only the first 20 are kept and printed.
  ++violations_;
  if (violation_messages_.size() < kKeptViolationMessages) {
    violation_messages_.push_back(message);
    *err_ << "launcher: protocol violation: " << message << "\n";
  }
}

void Session::fail(int exit_code, const std::string& message) {
  // The first failure's code and message win; later calls still reach finish, which ignores them
  // once finishing.
  if (fail_code_ < 0) {
    fail_code_ = exit_code;
    fail_message_ = message;
  }
  finish(message);
}

void Session::finish(const std::string& reason) {
  // Runs once. It tears down the timers, signals, media and input, then either sends end_session
  // and allows up to 1 s for a graceful close or closes at once; both paths stop io_.
  if (finishing_) return;
  finishing_ = true;
  end_reason_ = reason;
  end_us_ = now_us();
  tick_.cancel();
  signals_.cancel();
  media_.close();
  if (input_player_) input_player_->stop();  // the rest of the script is not sent
  if (input_sender_) input_sender_->close();
  // end_session is sent only after a handshake, on an open channel, and when the options ask for
  // it.
  if (ready_ && channel_.is_open() && options_.end_session) {
    channel_.send(command_line("end_session"));
    channel_.close_gracefully(kCloseLimit, [this] { io_.stop(); });
    return;
  }
  channel_.close();
  // Posted rather than called so the handler in progress returns before the loop stops.
  asio::post(io_, [this] { io_.stop(); });
}

}  // namespace vn::launcher
