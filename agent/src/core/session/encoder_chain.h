#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encode/video_encoder.h"

namespace vn {

// One encoder the session may use, in the order they are tried.
struct EncoderCandidate {
  std::string class_name;     // for the set-up lines, e.g. "NvencEncoder"
  std::string fallback_line;  // warned when it does not initialise
  // Null when the encoder is not part of this build.
  std::function<std::unique_ptr<encode::IVideoEncoder>()> create;
};

using EncoderFactory = std::function<std::unique_ptr<encode::IVideoEncoder>()>;

// NVENC, AMF, then the software encoder, as this platform has them. Defined
// by the platform's file.
std::vector<EncoderCandidate> default_encoder_chain();

// NVENC, `amf` (null where AMF is not part of the build), then the software
// encoder: the chain's candidates and their lines.
std::vector<EncoderCandidate> standard_encoder_chain(EncoderFactory amf);

// The first candidate that initialises on `device` with `config`, or null
// (logged critical) when none does. The others are destroyed on the way. An
// HEVC session whose encoder only does H.264 streams H.264, with a warning.
std::unique_ptr<encode::IVideoEncoder> open_first_encoder(const std::vector<EncoderCandidate>& chain,
                                                          const capture::DeviceHandle& device,
                                                          const encode::EncoderConfig& config);

}  // namespace vn
