#pragma once

#include <utility>

#include "encode/amf_interfaces.h"

namespace vn::encode::amf {

// Owns one reference to an AMF object (anything derived from AMFInterface)
// and releases it once. put() hands the slot to an out-parameter that
// delivers a reference, as CreateContext, AllocSurface, QueryOutput and
// QueryInterface do.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Releases what is held, then the slot for an out-parameter.
  T** put() {
    reset();
    return &object_;
  }
  // The same as void**, for QueryInterface.
  void** put_void() { return reinterpret_cast<void**>(put()); }

  void reset() {
    if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
  }

 private:
  T* object_ = nullptr;
};

}  // namespace vn::encode::amf
