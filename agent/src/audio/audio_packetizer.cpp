/*
 * Splits captured PCM into fixed 960-float Opus frames and turns each into one sealed audio
 * packet. on_pcm appends samples to pending_ under mutex_, moves every whole frame into staging_,
 * then encodes them outside the lock through encode_frame. encode_frame fills the reused batch_
 * packet, encrypts the Opus bytes into its payload and passes batch_ to the sink.
 */
#include "audio/audio_packetizer.h"

#include <spdlog/spdlog.h>

#include "core/base/clock.h"

namespace vn {
namespace {

// Only the first 10 bad callbacks and the first 5 encoder skips in the process are logged; later
// ones are only counted.
constexpr uint64_t kBadCallbackLogs = 10;
constexpr uint64_t kSkipLogs = 5;

// Process-wide, as the lines they limit.
std::atomic<uint64_t> g_bad_callbacks{0};
std::atomic<uint64_t> g_skip_logs{0};
// Set once, so the missing-key error is logged a single time per process, however many packets are
// dropped.
std::atomic<bool> g_no_key_logged{false};

}  // namespace

AudioPacketizer::AudioPacketizer(OpusEncoder& encoder, network::Encryption& encryption, PacketSink sink)
    : encoder_(encoder), encryption_(encryption), sink_(std::move(sink)) {
  // Room for eight frames, so typical callbacks append without reallocating; after each call less
  // than one frame is left over.
  pending_.reserve(kFloatsPerFrame * 8);
  opus_out_.resize(OpusEncoder::kMaxPacketBytes);
  batch_.resize(1);
  // The capacity covers the largest Opus packet plus the encryption tag, so the resize in
  // encode_frame does not reallocate.
  batch_[0].payload.reserve(OpusEncoder::kMaxPacketBytes + network::Encryption::kTagSize);
}

void AudioPacketizer::on_pcm(const float* samples, uint32_t frames) {
  if (samples == nullptr || frames < 1) {
    // fetch_add returns the count before this call, so calls 0 to 9 log and later ones only count.
    if (g_bad_callbacks.fetch_add(1) < kBadCallbackLogs) {
      spdlog::warn("Audio: bad capture callback pcm={} sample_count={} channels={} opus_frame_floats={}",
                   static_cast<const void*>(samples), frames, kChannels, kFloatsPerFrame);
    }
    return;
  }
  {
    std::lock_guard lock(mutex_);
    pending_.insert(pending_.end(), samples, samples + static_cast<size_t>(frames) * kChannels);
    // Rounds down to whole frames: with 882 floats left over and 882 more arriving, pending_ holds
    // 1764, whole is 960, one frame is encoded and 804 floats wait.
    const size_t whole = pending_.size() / kFloatsPerFrame * kFloatsPerFrame;
    if (whole == 0) return;
    staging_.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
  }
  // Encoding runs after the lock is released.
  for (size_t at = 0; at < staging_.size(); at += kFloatsPerFrame) encode_frame(&staging_[at]);
}

void AudioPacketizer::encode_frame(const float* frame) {
  const size_t length = encoder_.encode(frame, OpusEncoder::kFrameSize, opus_out_.data(), opus_out_.size());
  if (length == 0) {
    skip_frame();
    return;
  }
  network::Packet& packet = batch_[0];
  packet.header = network::PacketHeader{};
  packet.header.stream_type = network::kStreamAudio;
  // fetch_add yields the value before incrementing, so the first packet is numbered 0. The number
  // is taken before the key check, so a packet dropped for lack of a key still uses one up.
  packet.header.frame_id = sequence_.fetch_add(1);
  packet.header.packet_index = 0;
  packet.header.packet_count = 1;
  packet.header.flags = network::kFlagAudio;
  packet.header.timestamp_us = now_us();

  if (!encryption_.has_key()) {
    if (!g_no_key_logged.exchange(true)) spdlog::error("Audio: encryption key not set - dropping audio packets");
    return;
  }
  // Room for the Opus bytes plus the tag; it is shrunk afterwards to the sealed length that the
  // encryption reports.
  packet.payload.resize(length + network::Encryption::kTagSize);
  size_t sealed = 0;
  // A failed seal drops this frame without a log; its sequence number stays used and packets_sent_
  // does not grow.
  if (!encryption_.encrypt_packet(packet.header, opus_out_.data(), length, packet.payload.data(), &sealed)) return;
  packet.payload.resize(sealed);
  // The sink gets batch_ by reference, and its packet is overwritten on the next frame, so
  // anything kept past the call must be copied.
  sink_(batch_);
  packets_sent_.fetch_add(1);
}

void AudioPacketizer::skip_frame() {
  ++skips_;
  if (g_skip_logs.fetch_add(1) < kSkipLogs) {
    // The logged byte count is always 0, since skip_frame runs only after an empty encode.
    spdlog::debug("Audio: opus encode returned {} bytes (frame {}, skip#{})", 0, sequence_.load(), skips_);
  }
}

}  // namespace vn
