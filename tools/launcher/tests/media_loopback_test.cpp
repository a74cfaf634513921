/*
 * Runs MediaReceiver end to end over loopback, with a VideoPipeline and an AudioCounter as its
 * per-stream handlers. The receiver opens local ports and sends each stream's probe to the agent
 * socket. It then routes every datagram arriving on a stream to the handler given for that stream
 * in start. The test plays the agent: it learns the launcher's ports from the probes, then sends
 * sealed frames with some data packets dropped, one junk datagram and one audio packet. It then
 * runs the io_context until the counters show everything arrived, and checks frame rebuilding, the
 * written bitstream, the decoded picture's colour and when probes are sent.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "audio_counter.h"
#include "core/base/clock.h"
#include "media_receiver.h"
#include "picture_rgb.h"
#include "probe.h"
#include "test_stream.h"
#include "udp_wait.h"
#include "video_pipeline.h"

namespace vn::launcher {
namespace {

using asio::ip::udp;

// The agent's side over loopback: it learns the launcher's ports from the
// probes, then sends frames with some data packets lost on the way.
TEST(LauncherMediaLoopback, ProbesReachTheAgentAndLossyFramesComeOutRebuiltAndDecoded) {
  const StreamKey video_key = test::key_of(0x21);
  const StreamKey audio_key = test::key_of(0x71);
  asio::io_context io;
  udp::socket agent_video(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::socket agent_audio(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));

  std::ostringstream h264;
  std::vector<std::string> violations;
  // Each handler gets its own stream's key first and the other stream's key second. Both handlers
  // report violations into one list, which must stay empty; the pipeline's other two callbacks do
  // nothing.
  VideoPipeline video(video_key, audio_key, 0, 1, &h264,
                      {[&](const std::string& m) { violations.push_back(m); }, [] {}, [] {}});
  AudioCounter audio(audio_key, video_key, [&](const std::string& m) { violations.push_back(m); });

  MediaReceiver media(io);
  std::string error;
  // Port 0 for both streams lets the system pick free ports; they are read back with local_port.
  ASSERT_TRUE(media.open(0, 0, error)) << error;
  media.start(MediaReceiver::kVideo, agent_video.local_endpoint(), make_probe(video_key),
              [&](std::span<const uint8_t> d) { return video.on_datagram(d, now_us()); });
  media.start(MediaReceiver::kAudio, agent_audio.local_endpoint(), make_probe(audio_key),
              [&](std::span<const uint8_t> d) { return audio.on_datagram(d); });
  // Nothing has arrived yet, so each stream sends its probe.
  media.send_probes(now_us());

  udp::endpoint video_peer, audio_peer;
  const auto video_probe = test::receive_within(agent_video, video_peer);
  const auto audio_probe = test::receive_within(agent_audio, audio_peer);
  ASSERT_TRUE(video_probe && audio_probe);
  const auto expected_video = make_probe(video_key), expected_audio = make_probe(audio_key);
  EXPECT_EQ(*video_probe, std::vector<uint8_t>(expected_video.begin(), expected_video.end()));
  EXPECT_EQ(*audio_probe, std::vector<uint8_t>(expected_audio.begin(), expected_audio.end()));
  // Each probe's source port is the receiver's local port for that stream, so the agent can answer
  // on the same socket.
  EXPECT_EQ(video_peer.port(), media.local_port(MediaReceiver::kVideo));
  EXPECT_EQ(audio_peer.port(), media.local_port(MediaReceiver::kAudio));

  // Three frames (about 20 KB with repair packets); the key frame loses two
  // of its data packets, the second frame one.
  const std::array<uint8_t, 3> colour = {200, 40, 90};
  const auto frames = test::encode_pictures(160, 120, colour, 16, 3);
  test::Sealer sealer(video_key, 5000);
  // These are the datagram indices dropped per frame: frame 0 loses 1 and 3, frame 1 loses 0, and
  // frame 2 loses nothing. That is why exactly two frames must be rebuilt.
  const std::vector<std::vector<uint32_t>> lost = {{1, 3}, {0}, {}};
  std::string expected_stream;
  for (size_t f = 0; f < frames.size(); ++f) {
    const auto datagrams = sealer.datagrams(frames[f]);
    // Losing index 3 needs at least four datagrams per frame.
    ASSERT_GE(datagrams.size(), 4u) << "frame " << f << " must span several packets";
    for (uint32_t i = 0; i < datagrams.size(); ++i) {
      if (std::find(lost[f].begin(), lost[f].end(), i) != lost[f].end()) continue;
      agent_video.send_to(asio::buffer(datagrams[i]), video_peer);
    }
    // The expected stream holds every frame's full bytes, lost packets included, because the
    // receiver must rebuild them before writing the stream out.
    expected_stream.append(frames[f].data.begin(), frames[f].data.end());
  }
  // This datagram is not sealed, so it must count as exactly one auth failure and raise no
  // violation.
  agent_video.send_to(asio::buffer(std::vector<uint8_t>(200, 0xEE)), video_peer);  // anybody can send UDP
  network::PacketHeader audio_header;
  audio_header.stream_type = network::kStreamAudio;
  audio_header.packet_count = 1;
  audio_header.flags = network::kFlagAudio;
  test::Sealer audio_sealer(audio_key, 0);
  agent_audio.send_to(asio::buffer(audio_sealer.seal(audio_header, std::vector<uint8_t>(80, 3))), audio_peer);

  // This runs the io_context until all three frames are decoded, the junk is rejected and the
  // audio packet is counted. On failure the message shows how many frames were decoded.
  ASSERT_TRUE(test::run_until(io, [&] {
    return video.counters().frames_decoded == 3 && video.counters().auth_failures == 1 && audio.packets() == 1;
  })) << "decoded " << video.counters().frames_decoded;

  const VideoCounters& counters = video.counters();
  // All three frames are complete; two of them needed repair data.
  EXPECT_EQ(counters.frames_complete, 3u);
  EXPECT_EQ(counters.frames_rebuilt, 2u);
  EXPECT_EQ(counters.key_frames, 1u);
  EXPECT_EQ(h264.str(), expected_stream);
  EXPECT_TRUE(violations.empty()) << violations.front();
  ASSERT_NE(video.picture(), nullptr);
  EXPECT_EQ(video.picture()->width, 160u);
  EXPECT_EQ(video.picture()->height, 120u);
  const auto mean = mean_rgb(i420_to_rgb(*video.picture()));
  // The decoded colour may drift a little from the source colour, so each channel's mean only has
  // to come within 8 of it.
  for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], colour[c], 8.0) << "channel " << c;

  // Media arrived on both streams: no probes while it flows, keep-alives once
  // a second, and probing again every call once it has gone quiet.
  EXPECT_TRUE(media.media_seen(MediaReceiver::kVideo) && media.media_seen(MediaReceiver::kAudio));
  // This sums the probes sent on both streams.
  const auto probes = [&] {
    return media.probes_sent(MediaReceiver::kVideo) + media.probes_sent(MediaReceiver::kAudio);
  };
  const uint64_t before = probes();
  const uint64_t now = now_us();
  // Media has just been seen on both streams, so this call sends no probe.
  media.send_probes(now);
  EXPECT_EQ(probes(), before);
  // These two calls come once the quiet time and one keep-alive period have passed, the second
  // only 1 µs later. Each stream probes on both calls: 2 streams × 2 calls = 4.
  media.send_probes(now + MediaReceiver::kQuietUs + MediaReceiver::kKeepAliveUs);
  media.send_probes(now + MediaReceiver::kQuietUs + MediaReceiver::kKeepAliveUs + 1);
  EXPECT_EQ(probes(), before + 4);
}

}  // namespace
}  // namespace vn::launcher
