#include "core/session/encoder_chain.h"

namespace vn {

// AMD's encoder runtime on Linux works only through Vulkan, which the agent
// does not set up: AMD machines encode in software here.
std::vector<EncoderCandidate> default_encoder_chain() { return standard_encoder_chain(nullptr); }

}  // namespace vn
