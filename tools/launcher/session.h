#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audio_counter.h"
#include "audio_listener.h"
#include "control_protocol.h"
#include "core/base/log_limit.h"
#include "input_player.h"
#include "input_script.h"
#include "input_sender.h"
#include "line_channel.h"
#include "media_receiver.h"
#include "options.h"
#include "session_observer.h"
#include "summary.h"
#include "rate_control.h"
#include "video_pipeline.h"
#include "wav_writer.h"

namespace vn::launcher {

// Exit codes of the launcher.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;     // connection, authentication, local set-up
inline constexpr int kExitUsage = 2;
inline constexpr int kExitViolation = 3;   // the agent broke the protocol
inline constexpr int kExitNoMedia = 4;     // no media within the duration + 5 s

// Where a session connects and listens. From the options for real use;
// tests pick free ports.
struct SessionEndpoints {
  std::string host;
  uint16_t tcp_port = 0;
  uint16_t video_local_port = 0;  // 0: any free port
  uint16_t audio_local_port = 0;
  uint16_t video_probe_port = 0;  // the agent's sending ports
  uint16_t audio_probe_port = 0;
  uint16_t input_port = 0;        // the agent's input port (UDP)

  static SessionEndpoints from(const Options& options);
};

// One launcher session from connect to summary, on one thread (run()'s):
// connect and authenticate, probe and receive the media (decode the video
// and the audio), play the input
// script once media arrives, report statistics every second, stop at the
// duration / frame limit / agent's close / Ctrl-C / request_stop(), end the
// session, print the summary.
class Session {
 public:
  // `input_steps`: the parsed input script; empty: no input is sent (unless
  // posted). `observer` may be null, else must outlive run() and is told what
  // arrives; with one, input can also be posted.
  Session(Options options, SessionEndpoints endpoints, std::vector<InputStep> input_steps = {},
          SessionObserver* observer = nullptr);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs to the end; returns the exit code. Progress and errors go to `err`,
  // the summary to `out`. Call once.
  int run(std::ostream& out, std::ostream& err);
  // Valid after run() once the handshake succeeded.
  const Summary& summary() const { return summary_; }

  // From any thread, while the session is alive. Sends `packet` (numbered
  // and sealed like the script's records) once the session is ready and
  // until it ends; dropped otherwise. Needs an observer.
  void post_input(const InputPacket& packet);
  // From any thread: ends the session the usual way (end_session, summary)
  // with `reason` as its end reason. Posted requests run in order, so input
  // posted before the stop is sent first.
  void request_stop(std::string reason);

 private:
  void on_connected(const std::string& error);
  void on_line(std::string_view line);
  void on_channel_end(const std::string& reason, bool framing);
  void on_session_ready(const SessionKeys& keys);
  void on_media(uint64_t now);
  void send_input(const InputPacket& packet);
  void on_tick();
  void report(uint64_t now);
  void request_key_frame();
  bool rate_control_active();
  void violation(const std::string& message);
  void fail(int exit_code, const std::string& message);
  void finish(const std::string& reason);
  void build_summary();

  Options options_;
  SessionEndpoints endpoints_;
  SessionObserver* observer_;
  std::ostream* err_ = nullptr;

  asio::io_context io_;  // first: outlives every object with handlers on it
  asio::signal_set signals_;
  asio::steady_timer tick_;
  LineChannel channel_;
  MediaReceiver media_;
  std::ofstream h264_file_;
  std::unique_ptr<VideoPipeline> video_;
  std::unique_ptr<AudioCounter> audio_;
  WavWriter wav_;
  std::unique_ptr<AudioListener> audio_listener_;  // null until session_ready, or when no decoder
  PingTracker pings_;
  std::vector<InputStep> input_steps_;  // handed to the player at session_ready
  std::unique_ptr<InputSender> input_sender_;
  std::unique_ptr<InputPlayer> input_player_;
  LogLimit input_failures_;

  bool ready_ = false;
  bool finishing_ = false;
  int fail_code_ = -1;
  std::string fail_message_;
  std::string end_reason_;
  uint64_t ready_us_ = 0;
  uint64_t first_media_us_ = 0;  // 0: none yet
  uint64_t end_us_ = 0;
  uint64_t last_report_us_ = 0;
  uint64_t decoded_at_report_ = 0;
  uint64_t bytes_at_report_ = 0;
  uint64_t datagram_bytes_at_report_ = 0;
  uint64_t data_payload_at_report_ = 0;
  uint64_t complete_at_report_ = 0;
  uint64_t last_idr_us_ = 0;
  uint64_t idr_requests_ = 0;
  std::vector<SecondFigures> seconds_;     // from the first media on
  std::unique_ptr<RateController> rate_;  // with --rate-control, from the first media on
  double rtt_ms_ = -1;  // < 0: no pong yet
  uint64_t violations_ = 0;
  std::vector<std::string> violation_messages_;
  Summary summary_;
};

}  // namespace vn::launcher
