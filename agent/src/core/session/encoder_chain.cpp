/*
 * Builds the ordered list of video encoders and opens the first that initialises. Each candidate
 * is created and initialised on the capture device, then either returned or destroyed before the
 * next one is tried, with its fallback line logged between attempts.
 */
#include "core/session/encoder_chain.h"

#include <spdlog/spdlog.h>

#include "encode/nvenc_encoder.h"
#include "encode/software_encoder.h"

namespace vn {
namespace {

// Both spellings count as a request for HEVC.
bool wants_hevc(const encode::EncoderConfig& config) { return config.codec == "hevc" || config.codec == "h265"; }

}  // namespace

std::vector<EncoderCandidate> standard_encoder_chain(EncoderFactory amf) {
  // The hardware encoders load their vendor's runtime when they initialise:
  // on a machine without that GPU they fail there and the chain moves on.
  return {
      {"NvencEncoder", "NVENC unavailable - trying AMD AMF", [] { return std::make_unique<encode::NvencEncoder>(); }},
      {"AmfEncoder", "AMF unavailable - falling back to software H.264", std::move(amf)},
      {"SoftwareEncoder", "", [] { return std::make_unique<encode::SoftwareEncoder>(); }},
  };
}

std::unique_ptr<encode::IVideoEncoder> open_first_encoder(const std::vector<EncoderCandidate>& chain,
                                                          const capture::DeviceHandle& device,
                                                          const encode::EncoderConfig& config) {
  for (size_t i = 0; i < chain.size(); ++i) {
    const EncoderCandidate& candidate = chain[i];
    // The first candidate announces itself; the later ones follow the
    // previous candidate's fallback line.
    if (i == 0) {
      spdlog::info("Agent session setup: constructing {}", candidate.class_name);
      spdlog::info("Agent session setup: calling {}::initialize", candidate.class_name);
    }
    // A candidate without a factory, or whose factory returns null, is logged at debug and
    // skipped; its fallback line is still warned.
    std::unique_ptr<encode::IVideoEncoder> encoder = candidate.create ? candidate.create() : nullptr;
    if (encoder == nullptr) {
      spdlog::debug("Agent session setup: {} is not part of this build", candidate.class_name);
    } else if (encoder->initialize(device, config)) {
      const encode::EncoderInfo info = encoder->info();
      spdlog::info("Agent session setup: encoder = {}", info.name);
      // An encoder reporting no HEVC support is still used for an HEVC request: the session
      // streams H.264.
      if (wants_hevc(config) && info.hevc == 0) {
        spdlog::warn("Agent session setup: no HEVC encoder on this machine; {} streams H.264 instead", info.name);
      }
      return encoder;
    } else {
      // The failed encoder is destroyed before the next candidate is created, so no two candidates
      // exist at once.
      encoder.reset();
    }
    if (!candidate.fallback_line.empty()) spdlog::warn("{}", candidate.fallback_line);
  }
  // Reached when every candidate failed, or when the chain is empty.
  spdlog::critical("No usable video encoder (NVENC and software both failed)");
  return nullptr;
}

}  // namespace vn
