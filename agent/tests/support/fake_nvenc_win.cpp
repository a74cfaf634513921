#include "support/fake_nvenc.h"

namespace vn::test {

// The real Direct3D 11 device: the fake driver only sees the texture it registers.
std::unique_ptr<encode::NvencDevice> FakeNvenc::device() { return encode::NvencDevice::Create(); }

}  // namespace vn::test
