/*
 * Tests Session end to end against FakeAgent, which serves on loopback from its own thread and its
 * own io_context. The agent accepts one TCP connection, reads the auth line and answers as its
 * AgentScript says. After session_ready it waits for both UDP probes, streams three frames and a
 * tone with one packet missing, and then dispatches control lines until end_session or until the
 * connection closes. Each test builds a Session from Options and the agent's endpoints, runs it,
 * joins the agent, and only then reads what both sides recorded, so the agent's public fields need
 * no lock. The observer test runs the session on a second thread and guards what it records with a
 * mutex.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "input/input_packet.h"
#include "input_script.h"
#include "network/control/control_messages.h"
#include "network/control/launcher_auth.h"
#include "network/control/session_keys.h"
#include "session.h"
#include "session_observer.h"
#include "test_stream.h"
#include "udp_wait.h"

namespace vn::launcher {
namespace {

using asio::ip::tcp;
using asio::ip::udp;

// The frames are encoded in this colour, and the summary's last picture colour is checked against
// it.
const std::array<uint8_t, 3> kColour = {40, 180, 70};
// The audio: 300 ms of a 1 kHz tone in 10 ms Opus packets, one of them lost.
constexpr int kAudioPackets = 30;
// Sequence 12 is never sent, so the tests expect 29 packets, one gap and one concealed packet.
constexpr uint32_t kLostAudioPacket = 12;
// The agent sends this key in session_ready and later uses it to open the input records it
// received.
const StreamKey kInputKey = test::key_of(0x09);

// What the fake agent does after the auth line.
struct AgentScript {
  // kSessionReady answers normally. kClose closes after reading auth. kLine sends line and then
  // closes.
  enum class Reply { kSessionReady, kClose, kLine };
  Reply reply = Reply::kSessionReady;
  std::string line;        // kLine: sent instead of session_ready
  bool stream = true;      // frames + the audio packets once both probes arrived
  std::string extra_line;  // sent right after session_ready
};

// An agent on loopback with free ports: replies to auth as scripted, streams
// three frames and a short tone to the probes' sources, answers pings with the agent's own
// dispatcher and closes after end_session, as the real one does.
class FakeAgent {
 public:
  // All four sockets are bound to free loopback ports before the thread starts, so endpoints() is
  // valid as soon as the constructor returns.
  explicit FakeAgent(AgentScript script)
      : script_(std::move(script)),
        acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        video_(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
        audio_(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
        input_(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  // Joining here keeps a test that returns early from destroying a joinable std::thread, which
  // would call std::terminate.
  ~FakeAgent() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  SessionEndpoints endpoints() const {
    SessionEndpoints e;
    e.host = "127.0.0.1";
    e.tcp_port = acceptor_.local_endpoint().port();
    e.video_probe_port = video_.local_endpoint().port();
    e.audio_probe_port = audio_.local_endpoint().port();
    e.input_port = input_.local_endpoint().port();
    return e;
  }

  // After join(): the input records that arrived, opened with the session's
  // input key.
  std::vector<InputPacket> input_records() {
    std::vector<InputPacket> records;
    // Non-blocking receive makes the loop stop with would_block once the queued datagrams are
    // drained, instead of waiting forever.
    input_.non_blocking(true);
    std::array<uint8_t, kInputReceiveBufferSize> buffer;
    asio::error_code error;
    // n takes each receive's size, and the loop runs while receive reports no error.
    for (size_t n; n = input_.receive(asio::buffer(buffer), 0, error), !error;) {
      InputPacket packet;
      EXPECT_EQ(open_input_datagram(kInputKey, std::span<const uint8_t>(buffer.data(), n), &packet),
                InputOpenResult::ok);
      records.push_back(packet);
    }
    return records;
  }

  // After join().
  network::AuthLineResult auth;
  // The serving thread writes these fields; tests read them only after join.
  std::vector<std::string> received;  // message types after the handshake
  bool saw_close = false;
  bool input_before_media = false;  // an input record arrived before any media was sent

 private:
  void serve() {
    // Accept polls every 1 ms against a 20 s deadline, so the thread ends even if no session ever
    // connects.
    acceptor_.non_blocking(true);
    tcp::socket socket(io_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    asio::error_code error;
    while (acceptor_.accept(socket, error), error == asio::error::would_block) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Any error other than would_block ends serving without a reply.
    if (error) return;
    asio::streambuf input;
    std::string line;
    if (!read_line(socket, input, line)) return;
    auth = network::parse_auth_line(line);
    // kClose returns here, and the socket's destructor closes the connection without a word.
    if (script_.reply == AgentScript::Reply::kClose) return;
    if (script_.reply == AgentScript::Reply::kLine) {
      asio::write(socket, asio::buffer(script_.line + "\n"), error);
      return;
    }
    const StreamKey video_key = test::key_of(0x31), audio_key = test::key_of(0x81);
    const std::vector<uint8_t> v(video_key.begin(), video_key.end()), a(audio_key.begin(), audio_key.end());
    const std::vector<uint8_t> i(kInputKey.begin(), kInputKey.end());
    // session_ready carries the video, audio and input keys, in that order.
    asio::write(socket, asio::buffer(network::session_ready_line(v, a, i)), error);
    if (!script_.extra_line.empty()) asio::write(socket, asio::buffer(script_.extra_line + "\n"), error);
    // Streaming happens before the control loop; stream returns at once unless both probes arrive.
    if (script_.stream) stream(video_key, audio_key);

    network::ControlCallbacks callbacks;
    callbacks.stats = [this](const ClientStats&) { received.push_back("stats"); };
    callbacks.command = [this](const std::string& type) { received.push_back(type); };
    // The dispatcher hands over the pong text to send; the agent records "ping" and writes that
    // text back.
    const auto reply = [&](std::string pong) {
      received.push_back("ping");
      asio::write(socket, asio::buffer(pong), error);
    };
    while (read_line(socket, input, line)) {
      network::dispatch_control_line(line, callbacks, reply);
      // Ending on end_session leaves saw_close false. saw_close is set only when a read fails,
      // that is, when the launcher closed the connection.
      if (!received.empty() && received.back() == "end_session") return;
    }
    saw_close = true;
  }

  static bool read_line(tcp::socket& socket, asio::streambuf& input, std::string& line) {
    asio::error_code error;
    // read_until may pull bytes past the newline into the buffer, and n counts up to and including
    // '\n'. So the line takes n - 1 bytes, and consume(n) leaves any extra bytes for the next
    // call.
    const size_t n = asio::read_until(socket, input, '\n', error);
    if (error) return false;
    line.assign(asio::buffers_begin(input.data()), asio::buffers_begin(input.data()) + std::ptrdiff_t(n - 1));
    input.consume(n);
    return true;
  }

  void stream(const StreamKey& video_key, const StreamKey& audio_key) {
    udp::endpoint video_peer, audio_peer;
    // The source of each stream's first datagram becomes that stream's peer; if either probe fails
    // to arrive, nothing is streamed.
    if (!test::receive_within(video_, video_peer) || !test::receive_within(audio_, audio_peer)) return;
    asio::error_code none;
    // This records whether any input datagram is already queued before the first media send; the
    // input-script test expects none.
    input_before_media = input_.available(none) > 0;
    test::Sealer sealer(video_key, 3000);
    for (const auto& frame : test::encode_pictures(96, 64, kColour, 0, 3)) {
      for (const auto& datagram : sealer.datagrams(frame)) video_.send_to(asio::buffer(datagram), video_peer);
    }
    network::PacketHeader header;
    header.stream_type = network::kStreamAudio;
    header.packet_count = 1;
    header.flags = network::kFlagAudio;
    test::Sealer audio_sealer(audio_key, 0);
    const auto tone = test::encode_tone(1000, 0.5f, kAudioPackets);
    for (uint32_t sequence = 0; sequence < tone.size(); ++sequence) {
      if (sequence == kLostAudioPacket) continue;
      header.frame_id = sequence;
      // Timestamps start at 1 s and advance 10 ms per sequence, so the skipped packet leaves one
      // missing step.
      header.timestamp_us = 1'000'000 + uint64_t{sequence} * 10'000;
      audio_.send_to(asio::buffer(audio_sealer.seal(header, tone[sequence])), audio_peer);
    }
  }

  AgentScript script_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  udp::socket video_;
  udp::socket audio_;
  udp::socket input_;
  std::thread thread_;
};

// Long timeouts make each test end by its own condition rather than by a limit.
Options quick_options() {
  Options options;
  options.token = "s3cret";
  options.connect_timeout_s = 20;
  options.duration_s = 30;
  return options;
}

std::filesystem::path temp_file(const char* suffix) {
  // A random suffix keeps parallel or repeated runs from sharing files.
  return std::filesystem::temp_directory_path() /
         ("vn_launcher_session_" + std::to_string(std::random_device{}()) + suffix);
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(LauncherSession, StreamsReportsAndEndsTheSession) {
  FakeAgent agent({});
  Options options = quick_options();
  options.duration_s = 2.0;  // long enough for one stats + ping round
  const auto json_path = temp_file(".json"), png_path = temp_file(".png"), wav_path = temp_file(".wav");
  options.summary_json_path = json_path.string();
  options.png_path = png_path.string();
  options.wav_path = wav_path.string();
  Session session(options, agent.endpoints());
  std::ostringstream out, err;
  EXPECT_EQ(session.run(out, err), kExitOk) << err.str() << out.str();
  agent.join();

  ASSERT_EQ(agent.auth.status, network::AuthLineStatus::kAuth);
  EXPECT_EQ(agent.auth.auth.token, "s3cret");
  EXPECT_TRUE(contains(agent.received, "stats"));
  EXPECT_TRUE(contains(agent.received, "ping"));
  EXPECT_EQ(agent.received.back(), "end_session");

  const Summary& s = session.summary();
  EXPECT_EQ(s.end_reason, "duration reached");
  EXPECT_EQ(s.frames_decoded, 3u);
  // 30 packets are encoded, and the one skipped leaves 29.
  EXPECT_EQ(s.audio_packets, kAudioPackets - 1u);
  EXPECT_EQ(s.audio_gaps, 1u);
  EXPECT_EQ(s.audio_concealed, 1u);
  EXPECT_EQ(s.audio_decode_errors, 0u);
  EXPECT_NEAR(s.audio_dominant_hz.value_or(0), 1000, 5);
  EXPECT_NEAR(s.audio_level_dbfs.value_or(-200), -9.0, 1.5);
  EXPECT_TRUE(s.audio_video_offset_ms.has_value());
  EXPECT_EQ(s.wav_path, wav_path.string());
  // The file holds 44 bytes plus 30 × 480 × 4 = 57600, that is 57644 bytes; the concealed packet
  // counts as one of the 30.
  EXPECT_EQ(std::filesystem::file_size(wav_path), 44u + kAudioPackets * 480u * 4u) << "the lost packet concealed";
  EXPECT_NE(out.str().find("audio gaps            1 missing (concealed 1, late 0)\n"), std::string::npos) << out.str();
  EXPECT_TRUE(s.rtt_ms.has_value());
  EXPECT_EQ(s.latency_samples, 0u) << "the fake capture times are far in the past";
  EXPECT_NE(out.str().find("frames decoded"), std::string::npos);

  std::ifstream json_file(json_path);
  // With exceptions off, invalid JSON becomes a discarded value, so is_object fails instead of the
  // parse throwing.
  const nlohmann::json json = nlohmann::json::parse(json_file, nullptr, false);
  json_file.close();
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json["frames_decoded"], 3);
  EXPECT_EQ(json["picture_width"], 96);
  EXPECT_EQ(json["png_path"], png_path.string());
  ASSERT_TRUE(json["last_picture_rgb"].is_array());
  for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(json["last_picture_rgb"][c].get<double>(), kColour[c], 4.0);
  EXPECT_EQ(json["audio_gaps"], 1);
  EXPECT_EQ(json["audio_decode_errors"], 0);
  EXPECT_NEAR(json["audio_dominant_hz"].get<double>(), 1000, 5);
  EXPECT_EQ(json["wav_path"], wav_path.string());
  EXPECT_GT(std::filesystem::file_size(png_path), 8u);
  std::filesystem::remove(json_path);
  std::filesystem::remove(png_path);
  std::filesystem::remove(wav_path);
}

TEST(LauncherSession, PlaysTheInputScriptOnceMediaArrivesUntilTheSessionEnds) {
  FakeAgent agent({});
  Options options = quick_options();
  options.duration_s = 0.5;
  // The wait outlasts the session: the last move is never sent.
  const InputScript script = parse_input_script("type ab\nwait 60000\nmove 1 1\n");
  ASSERT_TRUE(script.ok()) << script.error;
  Session session(options, agent.endpoints(), script.steps);
  std::ostringstream out, err;
  EXPECT_EQ(session.run(out, err), kExitOk) << err.str();
  agent.join();

  // Input must wait until media has arrived.
  EXPECT_FALSE(agent.input_before_media);
  const std::vector<InputPacket> records = agent.input_records();
  // The four records must match the first four script steps. The wait and the move after it never
  // go out.
  ASSERT_EQ(records.size(), 4u);
  for (size_t i = 0; i < records.size(); ++i) {
    InputPacket want = script.steps[i].packet;
    // Only consecutive numbering is checked, because the starting seq is not fixed.
    want.seq = static_cast<uint16_t>(records[0].seq + i);
    EXPECT_EQ(records[i], want) << i;
  }
  EXPECT_EQ(session.summary().input_records_sent, 4u);
  EXPECT_NE(out.str().find("input records sent    4\n"), std::string::npos) << out.str();
  EXPECT_NE(summary_json(session.summary()).find(R"("input_records_sent":4)"), std::string::npos);
}

TEST(LauncherSession, FrameLimitAndPlainClose) {
  FakeAgent agent({});
  Options options = quick_options();
  // The session ends after the first decoded frame and must close the connection without sending
  // end_session. More frames may already be decoded by then, hence the >= check.
  options.frame_limit = 1;
  options.end_session = false;
  Session session(options, agent.endpoints());
  std::ostringstream out, err;
  EXPECT_EQ(session.run(out, err), kExitOk) << err.str();
  agent.join();
  EXPECT_EQ(session.summary().end_reason, "frame limit");
  EXPECT_GE(session.summary().frames_decoded, 1u);
  EXPECT_TRUE(agent.saw_close);
  EXPECT_FALSE(contains(agent.received, "end_session"));
}

TEST(LauncherSession, ExitCodesOfFailedAndBrokenSessions) {
  ASSERT_GE(sodium_init(), 0);
  // The first key is 31 bytes long.
  const std::string bad_key = network::session_ready_line(std::vector<uint8_t>(31, 1), std::vector<uint8_t>(32, 2),
                                                          std::vector<uint8_t>(32, 3));
  struct Case {
    const char* what;
    AgentScript script;
    double duration_s;
    int exit_code;
  };
  // The expected exit codes are these. A silent close or an error code fails. An unreadable or
  // malformed reply, or a pong nobody asked for, is a violation. A session that got ready but
  // received no media ends with kExitNoMedia.
  const std::vector<Case> cases = {
      {"closed without a word", {AgentScript::Reply::kClose, "", false, ""}, 30, kExitFailure},
      {"error code", {AgentScript::Reply::kLine, R"({"code":"AUTH_REJECTED"})", false, ""}, 30, kExitFailure},
      {"not JSON", {AgentScript::Reply::kLine, "hello", false, ""}, 30, kExitViolation},
      {"31-byte key", {AgentScript::Reply::kLine, bad_key.substr(0, bad_key.size() - 1), false, ""}, 30,
       kExitViolation},
      {"pong never asked for", {AgentScript::Reply::kSessionReady, "", true, R"({"ts":5,"type":"pong"})"}, 0.5,
       kExitViolation},
      {"no media", {AgentScript::Reply::kSessionReady, "", false, ""}, 0.1, kExitNoMedia},
  };
  for (const Case& c : cases) {
    FakeAgent agent(c.script);
    Options options = quick_options();
    options.duration_s = c.duration_s;
    Session session(options, agent.endpoints());
    std::ostringstream out, err;
    EXPECT_EQ(session.run(out, err), c.exit_code) << c.what << ": " << err.str();
    agent.join();
  }
}

// Records what the session tells it, as a viewer's bridge would (on the
// session's thread), for the test's thread to read once enough arrived.
class RecordingObserver : public SessionObserver {
 public:
  // Every callback takes the lock because the test thread polls these members while the session
  // runs.
  void on_picture(const DecodedPicture& picture, uint32_t frame_number, uint64_t capture_us) override {
    std::lock_guard lock(mutex_);
    pictures.push_back({frame_number, capture_us, picture.width});
  }
  void on_audio_packet(uint32_t sequence, std::span<const uint8_t> opus, uint64_t arrival_us) override {
    std::lock_guard lock(mutex_);
    audio_sequences.push_back(sequence);
    EXPECT_FALSE(opus.empty());
    EXPECT_NE(arrival_us, 0u);
  }
  void on_stats(const LiveStats& stats) override {
    std::lock_guard lock(mutex_);
    last_stats = stats;
    ++reports;
  }
  // Waits up to 10 s for three pictures, the audio and one report.
  bool wait_for_everything() {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex_);
        // Everything has arrived once there are three pictures, all 29 received audio packets and
        // at least one stats report.
        if (pictures.size() == 3 && audio_sequences.size() == kAudioPackets - 1u && reports > 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  struct Picture {
    uint32_t frame_number;
    uint64_t capture_us;
    uint32_t width;
  };
  std::vector<Picture> pictures;
  std::vector<uint32_t> audio_sequences;
  LiveStats last_stats;
  int reports = 0;

 private:
  std::mutex mutex_;
};

TEST(LauncherSession, TellsItsObserverAndTakesInputAndAStopFromAnotherThread) {
  FakeAgent agent({});
  Options options = quick_options();
  options.duration_s = 0;  // no limit: only the stop ends it
  RecordingObserver observer;
  Session session(options, agent.endpoints(), {}, &observer);
  std::ostringstream out, err;
  int exit_code = -1;
  // exit_code is written on the runner thread and read only after join.
  std::thread runner([&] { exit_code = session.run(out, err); });
  const bool everything = observer.wait_for_everything();
  const InputPacket down = InputPacket::key(true, 0x41, 0x1E, false), up = InputPacket::key(false, 0x41, 0x1E, false);
  // Input and the stop are posted from the test thread; both records must still reach the agent
  // before the session closes.
  session.post_input(down);
  session.post_input(up);
  session.request_stop("window closed");
  runner.join();
  agent.join();
  // This ASSERT comes only after both joins, so a failed wait cannot leave a joinable thread
  // behind.
  ASSERT_TRUE(everything) << err.str();

  EXPECT_EQ(exit_code, kExitOk) << err.str();
  EXPECT_EQ(session.summary().end_reason, "window closed");
  EXPECT_EQ(agent.received.back(), "end_session");
  ASSERT_EQ(observer.pictures.size(), 3u);
  for (uint32_t n = 0; n < 3; ++n) {
    EXPECT_EQ(observer.pictures[n].frame_number, n + 1);
    // Frame n + 1 is stamped 1'000'000 + n × 33'333 µs; for example, the third frame is 1'066'666.
    EXPECT_EQ(observer.pictures[n].capture_us, 1'000'000 + uint64_t{n} * 33'333);
    EXPECT_EQ(observer.pictures[n].width, 96u);
  }
  std::vector<uint32_t> want_audio;
  for (uint32_t sequence = 0; sequence < kAudioPackets; ++sequence) {
    if (sequence != kLostAudioPacket) want_audio.push_back(sequence);
  }
  // The observer gets only the packets that arrived, in order with 12 missing; the concealed
  // packet is not passed on.
  EXPECT_EQ(observer.audio_sequences, want_audio);
  EXPECT_EQ(observer.last_stats.frames_decoded, 3u);

  const std::vector<InputPacket> records = agent.input_records();
  ASSERT_EQ(records.size(), 2u) << "posted before the stop: sent before the session closes";
  EXPECT_EQ(records[0].virtual_key(), 0x41);
  EXPECT_EQ(records[0].input_type, static_cast<uint8_t>(InputType::key_down));
  EXPECT_EQ(records[1].input_type, static_cast<uint8_t>(InputType::key_up));
  EXPECT_EQ(session.summary().input_records_sent, 2u);
}

TEST(LauncherSession, GivesUpConnectingAfterItsTimeout) {
  asio::io_context io;
  // The system picks a free port and the acceptor then closes it, so connecting there should be
  // refused until the timeout.
  tcp::acceptor closed(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  SessionEndpoints endpoints;
  endpoints.host = "127.0.0.1";
  endpoints.tcp_port = closed.local_endpoint().port();
  closed.close();  // nothing listens there now
  Options options = quick_options();
  options.connect_timeout_s = 0.3;
  Session session(options, endpoints);
  std::ostringstream out, err;
  // A 0.3 s connect timeout makes the session give up quickly with kExitFailure.
  EXPECT_EQ(session.run(out, err), kExitFailure);
  EXPECT_NE(err.str().find("cannot connect"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace vn::launcher
