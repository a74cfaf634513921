/*
 * Loads the AMF runtime library on demand: load() opens it and resolves AMFInit, init() forwards
 * to that pointer, and unload() clears the pointer before closing the library.
 */
#include "encode/amf_runtime.h"

#include "core/base/shared_library.h"
#include "encode/vendor_runtimes.h"

namespace vn::encode {
namespace {

class SystemAmfRuntime final : public AmfRuntime {
 public:
  Load load() override {
    unload();
    if (!library_.open(amf_runtime_name())) return Load::kNotFound;
    init_ = library_.function<amf::InitFunction>("AMFInit");
    if (init_ == nullptr) {
      library_.close();
      return Load::kNoEntryPoint;
    }
    return Load::kLoaded;
  }

  amf::Result init(uint64_t version, amf::AMFFactory** factory) override {
    // This guards calls made before load() or after unload() instead of calling through a null
    // pointer.
    if (init_ == nullptr) return amf::Result::kNotInitialized;
    return init_(version, factory);
  }

  void unload() override {
    init_ = nullptr;
    library_.close();
  }

 private:
  SharedLibrary library_;
  amf::InitFunction init_ = nullptr;
};

}  // namespace

std::unique_ptr<AmfRuntime> AmfRuntime::Create() {
  return std::make_unique<SystemAmfRuntime>();
}

}  // namespace vn::encode
