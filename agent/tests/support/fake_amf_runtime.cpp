/*
 * Implements FakeAmf's helpers and FakeAmfRuntime. The runtime walks load, init and unload against
 * FakeAmf's knobs, records each call, and hands out one factory that lives as long as the runtime
 * does. FakeAmf pools plane memory by exact size and counts the objects that still hold
 * references.
 */
#include "support/fake_amf_runtime.h"

#include <algorithm>

#include "support/fake_amf_objects.h"

namespace vn::test {

FakeAmf::FakeAmf() = default;
FakeAmf::~FakeAmf() = default;

// Eight bytes: the fifth carries the part, and the next two carry the low 16 bits of frame. For
// example, frame 300 and part 1 give 0x41, 0x2C, 0x01 there.
std::vector<uint8_t> FakeAmf::output_bytes(uint32_t frame, uint32_t part) {
  return {0, 0, 0, 1, uint8_t(0x40 + part), uint8_t(frame), uint8_t(frame >> 8), 0xAB};
}

// Reuses the first spare block of exactly this size, or else allocates zeroed memory. A reused
// block still holds the bytes left by the surface that gave it back.
std::vector<uint8_t> FakeAmf::take_memory(size_t bytes) {
  for (auto it = spare_memory_.begin(); it != spare_memory_.end(); ++it) {
    if (it->size() == bytes) {
      std::vector<uint8_t> memory = std::move(*it);
      spare_memory_.erase(it);
      return memory;
    }
  }
  return std::vector<uint8_t>(bytes);
}

void FakeAmf::give_back_memory(std::vector<uint8_t> memory) {
  if (!memory.empty()) spare_memory_.push_back(std::move(memory));
}

// Objects stay in objects_ until FakeAmf goes, so this counts those whose reference count is still
// positive.
int FakeAmf::live_objects() const {
  return int(std::count_if(objects_.begin(), objects_.end(), [](const auto& o) { return o->references > 0; }));
}

FakeAmfRuntime::FakeAmfRuntime(std::shared_ptr<FakeAmf> amf)
    : amf_(std::move(amf)), factory_(std::make_unique<FakeFactory>(*amf_)) {}

FakeAmfRuntime::~FakeAmfRuntime() = default;

// Unloads first, so a repeated load records "unload" before "load"; either failure knob leaves
// loaded false.
encode::AmfRuntime::Load FakeAmfRuntime::load() {
  unload();
  amf_->calls.push_back("load");
  ++amf_->loads;
  if (amf_->runtime_missing) return Load::kNotFound;
  if (amf_->entry_point_missing) return Load::kNoEntryPoint;
  amf_->loaded = true;
  return Load::kLoaded;
}

// The version is recorded even when init fails, and a failure leaves *factory unwritten.
encode::amf::Result FakeAmfRuntime::init(uint64_t version, encode::amf::AMFFactory** factory) {
  amf_->calls.push_back("AMFInit");
  amf_->init_versions.push_back(version);
  if (!amf_->loaded) return encode::amf::Result::kNotInitialized;
  if (amf_->init_result != encode::amf::Result::kOk) return amf_->init_result;
  *factory = factory_.get();
  return encode::amf::Result::kOk;
}

void FakeAmfRuntime::unload() {
  if (!amf_->loaded) return;
  amf_->calls.push_back("unload");
  amf_->loaded = false;
}

}  // namespace vn::test
