/*
 * Wires a loopback capture to an Opus encoder and an AudioPacketizer. start() opens the capture
 * and then the encoder, builds the packetizer and routes the capture callback into its on_pcm
 * before starting capture. stop() halts the capture first, so no callback encodes after the
 * encoder shuts down.
 */
#include "audio/audio_pipeline.h"

namespace vn {

AudioPipeline::AudioPipeline(std::unique_ptr<LoopbackCapture> capture) : capture_(std::move(capture)) {}

AudioPipeline::~AudioPipeline() { stop(); }

bool AudioPipeline::start(network::Encryption& encryption, PacketSink sink) {
  if (capture_ == nullptr || !capture_->initialize()) return false;
  if (!encoder_.initialize()) return false;
  packetizer_ = std::make_unique<AudioPacketizer>(encoder_, encryption, std::move(sink));
  capture_->set_callback([packetizer = packetizer_.get()](const float* samples, uint32_t frames) {
    packetizer->on_pcm(samples, frames);
  });
  return capture_->start();
}

void AudioPipeline::stop() {
  if (capture_ != nullptr) capture_->stop();
  encoder_.shutdown();
}

// Zero until start() has built a packetizer.
uint64_t AudioPipeline::packets_sent() const { return packetizer_ ? packetizer_->packets_sent() : 0; }

}  // namespace vn
