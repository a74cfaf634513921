#pragma once

#include <cstdint>
#include <memory>

#include "encode/amf_interfaces.h"

namespace vn::encode {

// The AMF runtime library, loaded at run time: the system's (Create()) or a
// test's. One encoder owns one and calls it from its own thread.
class AmfRuntime {
 public:
  enum class Load {
    kLoaded,
    kNotFound,      // the library is not installed (no AMD driver)
    kNoEntryPoint,  // loaded, but AMFInit is missing; left unloaded
  };

  // Loads amf_runtime_name() through the system's search order.
  static std::unique_ptr<AmfRuntime> Create();
  virtual ~AmfRuntime() = default;

  // Loads the library and finds AMFInit. A loaded runtime is unloaded first.
  virtual Load load() = 0;

  // Calls AMFInit(version, factory). Only between a successful load() and
  // unload(); the factory is valid until unload().
  virtual amf::Result init(uint64_t version, amf::AMFFactory** factory) = 0;

  // Unloads the library. Every object obtained through it must be released
  // before. Harmless twice.
  virtual void unload() = 0;
};

}  // namespace vn::encode
