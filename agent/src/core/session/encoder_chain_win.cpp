/*
 * On Windows, AMF is placed between NVENC and the software encoder.
 */
#include "core/session/encoder_chain.h"
#include "encode/amf_encoder.h"

namespace vn {

std::vector<EncoderCandidate> default_encoder_chain() {
  return standard_encoder_chain([] { return std::make_unique<encode::AmfEncoder>(); });
}

}  // namespace vn
