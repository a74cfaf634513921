/*
 * Wraps one libopus decoder. decode() compares each packet's sequence number with the one
 * expected, conceals any gap through conceal(), then decodes the packet. Every libopus call goes
 * through run(), which appends float PCM to the caller's vector and trims it to what libopus
 * produced. Counts records each outcome.
 */
#include "audio_decoder.h"

#include <opus.h>

#include <algorithm>
#include <climits>

namespace vn::launcher {

void AudioDecoder::Destroy::operator()(OpusDecoder* decoder) const {
  opus_decoder_destroy(decoder);
}

std::optional<AudioDecoder> AudioDecoder::create(std::string& error) {
  int status = OPUS_OK;
  OpusDecoder* decoder = opus_decoder_create(kSampleRate, kChannels, &status);
  if (decoder == nullptr || status != OPUS_OK) {
    if (decoder != nullptr) opus_decoder_destroy(decoder);
    error = std::string("cannot create the Opus decoder: ") + opus_strerror(status);
    return std::nullopt;
  }
  return AudioDecoder(decoder);
}

int AudioDecoder::run(const uint8_t* data, size_t size, int frame_size, bool fec, std::vector<float>& pcm) {
  // opus_decode_float takes the size as opus_int32.
  if (size > INT_MAX) return OPUS_INVALID_PACKET;
  const size_t at = pcm.size();
  // Grows pcm by the largest possible packet first, since libopus writes into it directly; the
  // resize after the call shrinks it back, down to `at` on an error.
  pcm.resize(at + size_t{kMaxPacketSamples} * kChannels);
  const int samples =
      opus_decode_float(decoder_.get(), data, static_cast<opus_int32>(size), pcm.data() + at, frame_size, fec ? 1 : 0);
  pcm.resize(at + size_t(std::max(samples, 0)) * kChannels);
  return samples;
}

void AudioDecoder::decode(uint32_t sequence, std::span<const uint8_t> packet, std::vector<float>& pcm) {
  // Serial-number order, so the sequence may wrap.
  const int64_t ahead = have_sequence_ ? static_cast<int32_t>(sequence - next_sequence_) : 0;
  // Example: expecting 0xFFFFFFFF and getting 1 gives ahead 2 through the int32 difference, so
  // 0xFFFFFFFF and 0 are concealed.
  if (ahead < 0) {
    ++counts_.late;
    return;
  }
  if (ahead > 0) {
    counts_.gaps += static_cast<uint64_t>(ahead);
    conceal(static_cast<uint32_t>(ahead), packet, pcm);
  }
  have_sequence_ = true;
  next_sequence_ = sequence + 1;
  if (packet.empty() || run(packet.data(), packet.size(), kMaxPacketSamples, false, pcm) < 0) {
    // An empty packet would ask libopus for concealment: it is an error here too.
    ++counts_.decode_errors;
    // Still appends one 10 ms packet of concealment in place of the refused one.
    run(nullptr, 0, kPacketSamples, false, pcm);
    return;
  }
  ++counts_.packets;
}

void AudioDecoder::conceal(uint32_t missing, std::span<const uint8_t> next, std::vector<float>& pcm) {
  // Example: 3 missing fills 3, the last from the FEC in `next`; 15 missing fills 10 by
  // concealment only, since the FEC describes packet 15, not the tenth filled.
  const uint32_t filled = std::min(missing, kMaxConcealedPackets);
  // The FEC in `next` describes the packet just before it: usable only when
  // that one is among those filled.
  const bool fec_adjacent = filled == missing && !next.empty();
  for (uint32_t i = 0; i < filled; ++i) {
    int samples = -1;
    if (i + 1 == filled && fec_adjacent) samples = run(next.data(), next.size(), kPacketSamples, true, pcm);
    // A failed FEC decode falls back to plain concealment; only calls that produced samples count
    // as concealed.
    if (samples < 0) samples = run(nullptr, 0, kPacketSamples, false, pcm);
    if (samples > 0) ++counts_.concealed;
  }
}

}  // namespace vn::launcher
