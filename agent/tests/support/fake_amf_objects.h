/*
 * Implements the AMF interfaces as host-memory fakes built up in template layers. FakeCounted adds
 * reference counting and interface lookup, FakeStorage adds a name-keyed property list, and
 * FakeData adds timestamps and host-only memory. The concrete surface, buffer, context, component
 * and factory classes sit on top of these layers. Every object reports counting mistakes to the
 * shared FakeAmf, so a Release past zero is tallied instead of freeing anything. Subclasses
 * override find_interface to expose more interfaces and last_release to drop what they hold when
 * the count reaches zero.
 */
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "encode/amf_interfaces.h"
#include "support/fake_amf_runtime.h"

// The fake AMF objects behind FakeAmfRuntime: one class per runtime
// interface. Slots the encoder has no business calling answer
// kNotImplemented (or null). Internal to the fake runtime.
namespace vn::test {

namespace amf = encode::amf;

// What FakeAmf keeps of every object it made: its reference count.
class FakeAmfObject {
 public:
  virtual ~FakeAmfObject() = default;
  int references = 1;  // the creator's reference, handed to the caller
};

// Slots 0-2 over `Interface`, counted in the owning FakeAmf.
template <typename Interface>
class FakeCounted : public Interface, public FakeAmfObject {
 public:
  // Keeps a reference to the owning FakeAmf, so the object must not outlive it.
  explicit FakeCounted(FakeAmf& amf) : amf_(amf) {}

  // Returns the count after the increment, for example 1 becomes 2, with no upper bound.
  amf::amf_long Acquire() override { return ++references; }
  // A Release at zero or below never drives the count negative: it is tallied in over_releases and
  // answers 0, so a double release shows up as a number a test can check.
  amf::amf_long Release() override {
    if (references <= 0) {
      ++amf_.over_releases;
      return 0;
    }
    // Only a drop to exactly zero runs last_release; an Acquire after that would revive the count,
    // and a later drop would run it again.
    if (--references == 0) last_release();
    return references;
  }
  // The out-param is written before the check, so it reads null on kNoInterface; a hit adds one
  // reference that the caller then owes a Release for.
  amf::Result QueryInterface(const amf::Guid& iid, void** object) override {
    void* found = find_interface(iid);
    *object = found;
    if (found == nullptr) return amf::Result::kNoInterface;
    Acquire();
    return amf::Result::kOk;
  }

 protected:
  // Answers only the AMFInterface IID; subclasses such as FakeData test their own IIDs first and
  // fall back here, forming a chain of lookups.
  virtual void* find_interface(const amf::Guid& iid) {
    return iid == amf::kIidAMFInterface ? static_cast<amf::AMFInterface*>(this) : nullptr;
  }
  // The last reference went: drop what the object holds.
  virtual void last_release() {}

  FakeAmf& amf_;
};

// Slots 3-12: properties kept by name, the last value of each.
template <typename Interface>
class FakeStorage : public FakeCounted<Interface> {
 public:
  using FakeCounted<Interface>::FakeCounted;

  // on_set runs on every call, overwrites included, and before the value is stored. An existing
  // name is overwritten in place and keeps its first position; a new name is appended.
  amf::Result SetProperty(const wchar_t* name, amf::Variant value) override {
    on_set(name, value);
    for (auto& [key, stored] : properties_) {
      if (key == name) {
        stored = value;
        return amf::Result::kOk;
      }
    }
    properties_.emplace_back(name, value);
    return amf::Result::kOk;
  }
  // Leaves *value untouched when the name is absent.
  amf::Result GetProperty(const wchar_t* name, amf::Variant* value) const override {
    const amf::Variant* stored = find(name);
    if (stored == nullptr) return amf::Result::kNotFound;
    *value = *stored;
    return amf::Result::kOk;
  }
  bool HasProperty(const wchar_t* name) const override { return find(name) != nullptr; }
  // Counts distinct names, because a repeated SetProperty overwrites rather than adds.
  amf::amf_size GetPropertyCount() const override { return properties_.size(); }
  amf::Result GetPropertyAt(amf::amf_size, wchar_t*, amf::amf_size, amf::Variant*) const override {
    return amf::Result::kNotImplemented;
  }
  amf::Result Clear() override {
    properties_.clear();
    return amf::Result::kOk;
  }
  amf::Result AddTo(amf::AMFPropertyStorage*, bool, bool) const override { return amf::Result::kNotImplemented; }
  amf::Result CopyTo(amf::AMFPropertyStorage*, bool) const override { return amf::Result::kNotImplemented; }
  void AddObserver(amf::AMFPropertyStorageObserver*) override {}
  void RemoveObserver(amf::AMFPropertyStorageObserver*) override {}

  // Linear search comparing wide-string contents. The returned pointer is valid only until a new
  // name is appended, since the vector may reallocate.
  const amf::Variant* find(const wchar_t* name) const {
    for (const auto& [key, stored] : properties_) {
      if (key == name) return &stored;
    }
    return nullptr;
  }

 protected:
  // Hook seen by every SetProperty before storage; FakeComponent overrides it.
  virtual void on_set(const wchar_t*, const amf::Variant&) {}

 private:
  // Pairs in a vector keep insertion order and let the search compare a std::wstring with a raw
  // wchar_t pointer.
  std::vector<std::pair<std::wstring, amf::Variant>> properties_;
};

// Slots 13-22 of a buffer or surface in host memory.
template <typename Interface>
class FakeData : public FakeStorage<Interface> {
 public:
  using FakeStorage<Interface>::FakeStorage;

  amf::MemoryType GetMemoryType() override { return amf::MemoryType::kHost; }
  amf::Result Duplicate(amf::MemoryType, amf::AMFData**) override { return amf::Result::kNotImplemented; }
  // Only host memory is modelled: converting or interoping to kHost succeeds as a no-op, and every
  // other type is refused.
  amf::Result Convert(amf::MemoryType type) override {
    return type == amf::MemoryType::kHost ? amf::Result::kOk : amf::Result::kNotImplemented;
  }
  amf::Result Interop(amf::MemoryType type) override { return Convert(type); }
  amf::amf_pts GetPts() override { return pts_; }
  void SetPts(amf::amf_pts pts) override { pts_ = pts; }
  amf::amf_pts GetDuration() override { return duration_; }
  void SetDuration(amf::amf_pts duration) override { duration_ = duration; }
  bool IsReusable() override { return false; }

 protected:
  // Adds AMFData to the lookup and defers to the base for AMFInterface; the surface and buffer
  // classes put their own IIDs in front of this.
  void* find_interface(const amf::Guid& iid) override {
    if (iid == amf::kIidAMFData) return static_cast<amf::AMFData*>(this);
    return FakeStorage<Interface>::find_interface(iid);
  }

 private:
  // Both start at zero and are only stored; neither is derived from the other.
  amf::amf_pts pts_ = 0;
  amf::amf_pts duration_ = 0;
};

// One plane of a FakeSurface, in its memory. Not reference-counted by
// callers: a Release on it is counted as one too many.
class FakePlane final : public amf::AMFPlane {
 public:
  FakePlane(FakeAmf& amf, amf::PlaneType type, int32_t pixel_size, int32_t width, int32_t height, int32_t pitch);

  // Planes are borrowed from their surface, so Acquire changes nothing and always answers 1.
  amf::amf_long Acquire() override { return 1; }
  amf::amf_long Release() override {
    ++amf_.over_releases;
    return 1;
  }
  // A plane exposes no interface at all, not even AMFInterface, and clears the out-param.
  amf::Result QueryInterface(const amf::Guid&, void** object) override {
    *object = nullptr;
    return amf::Result::kNoInterface;
  }
  amf::PlaneType GetType() override { return type_; }
  // Answers null rather than data() when the plane holds no bytes.
  void* GetNative() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  int32_t GetPixelSizeInBytes() override { return pixel_size_; }
  // There is no crop or offset, and the vertical pitch equals the height, so row r starts at
  // GetNative() + r * GetHPitch().
  int32_t GetOffsetX() override { return 0; }
  int32_t GetOffsetY() override { return 0; }
  int32_t GetWidth() override { return width_; }
  int32_t GetHeight() override { return height_; }
  int32_t GetHPitch() override { return pitch_; }
  int32_t GetVPitch() override { return height_; }
  bool IsTiled() override { return false; }

  // Builds the FakeAmf::Plane record type that Submit keeps for each plane.
  FakeAmf::Plane snapshot() const;
  // Moves the bytes into FakeAmf's spare pool, so take_memory can hand them to a later surface
  // needing the same size; an empty vector is not pooled.
  void free_memory() { amf_.give_back_memory(std::move(bytes_)); }

 private:
  FakeAmf& amf_;
  amf::PlaneType type_;
  int32_t pixel_size_;
  int32_t width_;
  int32_t height_;
  int32_t pitch_;
  std::vector<uint8_t> bytes_;  // exactly pitch x height: a write past it is a heap overflow
};

// A host NV12 surface: plane Y (width x height), plane UV (width / 2 pairs x
// height / 2 rows), each row pitch widened by FakeAmf::extra_pitch.
class FakeSurface final : public FakeData<amf::AMFSurface> {
 public:
  FakeSurface(FakeAmf& amf, int32_t width, int32_t height);

  amf::DataType GetDataType() override { return amf::DataType::kSurface; }
  amf::SurfaceFormat GetFormat() override { return amf::SurfaceFormat::kNv12; }
  // Fixed at two, matching the Y and UV planes held below.
  amf::amf_size GetPlanesCount() override { return 2; }
  amf::AMFPlane* GetPlaneAt(amf::amf_size index) override;
  amf::AMFPlane* GetPlane(amf::PlaneType type) override;
  amf::FrameType GetFrameType() override { return amf::FrameType::kProgressive; }
  // Frame type is fixed at progressive and crop is refused, so the planes always cover the whole
  // surface.
  void SetFrameType(amf::FrameType) override {}
  amf::Result SetCrop(int32_t, int32_t, int32_t, int32_t) override { return amf::Result::kNotImplemented; }
  amf::Result CopySurfaceRegion(amf::AMFSurface*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
    return amf::Result::kNotImplemented;
  }
  void AddObserver_Surface(amf::AMFSurfaceObserver*) override {}
  void RemoveObserver_Surface(amf::AMFSurfaceObserver*) override {}

  // Lets a test reach the planes directly, without GetPlane and its interface calls.
  FakePlane& y() { return y_; }
  FakePlane& uv() { return uv_; }

 protected:
  void* find_interface(const amf::Guid& iid) override;
  void last_release() override;

 private:
  // The planes are members, so their addresses stay fixed for as long as the surface object
  // exists.
  FakePlane y_;
  FakePlane uv_;
};

// A host buffer of bitstream bytes whose "OutputDataType" reads as
// FakeAmf::output_type says.
class FakeBuffer final : public FakeData<amf::AMFBuffer> {
 public:
  FakeBuffer(FakeAmf& amf, std::vector<uint8_t> bytes, int64_t output_type);

  // Overridden so that "OutputDataType" can come from output_type_ instead of the property list.
  amf::Result GetProperty(const wchar_t* name, amf::Variant* value) const override;
  amf::DataType GetDataType() override { return amf::DataType::kBuffer; }
  amf::Result SetSize(amf::amf_size) override { return amf::Result::kNotImplemented; }
  amf::amf_size GetSize() override { return bytes_.size(); }
  // Points into bytes_, so it no longer refers to the bitstream once the last Release has emptied
  // them.
  void* GetNative() override { return bytes_.data(); }
  void AddObserver_Buffer(amf::AMFBufferObserver*) override {}
  void RemoveObserver_Buffer(amf::AMFBufferObserver*) override {}

 protected:
  void* find_interface(const amf::Guid& iid) override;
  // Swapping with an empty temporary frees the capacity, not just the size, so a released buffer
  // keeps no bitstream memory while its object stays alive.
  void last_release() override { std::vector<uint8_t>().swap(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  int64_t output_type_;
};

// Binds a device (recorded) and allocates host NV12 surfaces.
class FakeContext final : public FakeStorage<amf::AMFContext> {
 public:
  using FakeStorage::FakeStorage;

  amf::Result Terminate() override;
  amf::Result InitDX11(void* device, amf::DxVersion version) override;
  amf::Result AllocSurface(amf::MemoryType type, amf::SurfaceFormat format, int32_t width, int32_t height,
                           amf::AMFSurface** surface) override;

  // Every slot from here down answers kNotImplemented or null. Beyond the property storage, only
  // Terminate, InitDX11 and AllocSurface are left to act.
  amf::Result InitDX9(void*) override { return amf::Result::kNotImplemented; }
  void* GetDX9Device(amf::DxVersion) override { return nullptr; }
  amf::Result LockDX9() override { return amf::Result::kNotImplemented; }
  amf::Result UnlockDX9() override { return amf::Result::kNotImplemented; }
  void* GetDX11Device(amf::DxVersion) override { return nullptr; }
  amf::Result LockDX11() override { return amf::Result::kNotImplemented; }
  amf::Result UnlockDX11() override { return amf::Result::kNotImplemented; }
  amf::Result InitOpenCL(void*) override { return amf::Result::kNotImplemented; }
  void* GetOpenCLContext() override { return nullptr; }
  void* GetOpenCLCommandQueue() override { return nullptr; }
  void* GetOpenCLDeviceID() override { return nullptr; }
  amf::Result GetOpenCLComputeFactory(amf::AMFComputeFactory**) override { return amf::Result::kNotImplemented; }
  amf::Result InitOpenCLEx(amf::AMFComputeDevice*) override { return amf::Result::kNotImplemented; }
  amf::Result LockOpenCL() override { return amf::Result::kNotImplemented; }
  amf::Result UnlockOpenCL() override { return amf::Result::kNotImplemented; }
  amf::Result InitOpenGL(void*, void*, void*) override { return amf::Result::kNotImplemented; }
  void* GetOpenGLContext() override { return nullptr; }
  void* GetOpenGLDrawable() override { return nullptr; }
  amf::Result LockOpenGL() override { return amf::Result::kNotImplemented; }
  amf::Result UnlockOpenGL() override { return amf::Result::kNotImplemented; }
  amf::Result InitXV(void*) override { return amf::Result::kNotImplemented; }
  void* GetXVDevice() override { return nullptr; }
  amf::Result LockXV() override { return amf::Result::kNotImplemented; }
  amf::Result UnlockXV() override { return amf::Result::kNotImplemented; }
  amf::Result InitGralloc(void*) override { return amf::Result::kNotImplemented; }
  void* GetGrallocDevice() override { return nullptr; }
  amf::Result LockGralloc() override { return amf::Result::kNotImplemented; }
  amf::Result UnlockGralloc() override { return amf::Result::kNotImplemented; }
  amf::Result AllocBuffer(amf::MemoryType, amf::amf_size, amf::AMFBuffer**) override {
    return amf::Result::kNotImplemented;
  }
  amf::Result AllocAudioBuffer(amf::MemoryType, amf::AudioFormat, int32_t, int32_t, int32_t,
                               amf::AMFAudioBuffer**) override {
    return amf::Result::kNotImplemented;
  }
  amf::Result CreateBufferFromHostNative(void*, amf::amf_size, amf::AMFBuffer**, amf::AMFBufferObserver*) override {
    return amf::Result::kNotImplemented;
  }
  amf::Result CreateSurfaceFromHostNative(amf::SurfaceFormat, int32_t, int32_t, int32_t, int32_t, void*,
                                          amf::AMFSurface**, amf::AMFSurfaceObserver*) override {
    return amf::Result::kNotImplemented;
  }
  amf::Result CreateSurfaceFromDX9Native(void*, amf::AMFSurface**, amf::AMFSurfaceObserver*) override {
    return amf::Result::kNotImplemented;
  }
  amf::Result CreateSurfaceFromDX11Native(void*, amf::AMFSurface**, amf::AMFSurfaceObserver*) override {
    return amf::Result::kNotImplemented;
  }
  amf::Result CreateSurfaceFromOpenGLNative(amf::SurfaceFormat, void*, amf::AMFSurface**,
                                            amf::AMFSurfaceObserver*) override {
    return amf::Result::kNotImplemented;
  }
  amf::Result CreateSurfaceFromGrallocNative(void*, amf::AMFSurface**, amf::AMFSurfaceObserver*) override {
    return amf::Result::kNotImplemented;
  }
  amf::Result CreateSurfaceFromOpenCLNative(amf::SurfaceFormat, int32_t, int32_t, void**, amf::AMFSurface**,
                                            amf::AMFSurfaceObserver*) override {
    return amf::Result::kNotImplemented;
  }
  amf::Result CreateBufferFromOpenCLNative(void*, amf::amf_size, amf::AMFBuffer**) override {
    return amf::Result::kNotImplemented;
  }
  amf::Result GetCompute(amf::MemoryType, amf::AMFCompute**) override { return amf::Result::kNotImplemented; }
};

// The AVC encoder: records its properties and Init, takes surfaces (holding a
// reference until their output is out) and hands out bitstream buffers.
class FakeComponent final : public FakeStorage<amf::AMFComponent> {
 public:
  // context_ is a plain pointer with no reference taken, and GetContext returns it without an
  // Acquire.
  FakeComponent(FakeAmf& amf, FakeContext* context) : FakeStorage(amf), context_(context) {}

  // No property info is published: the count is 0 and every lookup refuses, so nothing can be
  // validated before it is set.
  amf::amf_size GetPropertiesInfoCount() const override { return 0; }
  amf::Result GetPropertyInfoAt(amf::amf_size, const amf::AMFPropertyInfo**) const override {
    return amf::Result::kNotImplemented;
  }
  amf::Result GetPropertyInfo(const wchar_t*, const amf::AMFPropertyInfo**) const override {
    return amf::Result::kNotImplemented;
  }
  amf::Result ValidateProperty(const wchar_t*, amf::Variant, amf::Variant*) const override {
    return amf::Result::kNotImplemented;
  }
  amf::Result Init(amf::SurfaceFormat format, int32_t width, int32_t height) override;
  amf::Result ReInit(int32_t, int32_t) override { return amf::Result::kNotImplemented; }
  amf::Result Terminate() override;
  // Drain and Flush refuse, so output is reached only through SubmitInput followed by QueryOutput.
  amf::Result Drain() override { return amf::Result::kNotImplemented; }
  amf::Result Flush() override { return amf::Result::kNotImplemented; }
  amf::Result SubmitInput(amf::AMFData* input) override;
  amf::Result QueryOutput(amf::AMFData** output) override;
  amf::AMFContext* GetContext() override { return context_; }
  amf::Result SetOutputDataAllocatorCB(amf::AMFDataAllocatorCB*) override { return amf::Result::kNotImplemented; }
  amf::Result GetCaps(amf::AMFCaps**) override { return amf::Result::kNotImplemented; }
  amf::Result Optimize(amf::AMFComponentOptimizationCallback*) override { return amf::Result::kNotImplemented; }

 protected:
  void on_set(const wchar_t* name, const amf::Variant& value) override;
  // The last Release hands the surfaces still waiting in pending_ to drop_inputs.
  void last_release() override { drop_inputs(); }

 private:
  struct Pending {
    // frame is the surface's index among taken frames, counted from 0 as in FakeAmf::output_bytes.
    FakeSurface* surface;  // one reference held
    uint32_t frame;
    int64_t output_type;
    int polls_left;
    int parts_out = 0;
  };
  amf::Result not_ready() const;
  void drop_inputs();

  FakeContext* context_;
  std::deque<Pending> pending_;
  uint32_t frames_taken_ = 0;
  uint32_t frames_since_init_ = 0;
};

// The factory of one loaded runtime: not reference-counted.
class FakeFactory final : public amf::AMFFactory {
 public:
  // Owned by FakeAmfRuntime, which returns this same object from every successful init; it keeps
  // no reference count.
  explicit FakeFactory(FakeAmf& amf) : amf_(amf) {}
  virtual ~FakeFactory() = default;

  amf::Result CreateContext(amf::AMFContext** context) override;
  amf::Result CreateComponent(amf::AMFContext* context, const wchar_t* id, amf::AMFComponent** component) override;
  // Cache folder, debug, trace and programs are refused; only context and component creation are
  // modelled.
  amf::Result SetCacheFolder(const wchar_t*) override { return amf::Result::kNotImplemented; }
  const wchar_t* GetCacheFolder() override { return nullptr; }
  amf::Result GetDebug(amf::AMFDebug**) override { return amf::Result::kNotImplemented; }
  amf::Result GetTrace(amf::AMFTrace**) override { return amf::Result::kNotImplemented; }
  amf::Result GetPrograms(amf::AMFPrograms**) override { return amf::Result::kNotImplemented; }

 private:
  FakeAmf& amf_;
};

}  // namespace vn::test
