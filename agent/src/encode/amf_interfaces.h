#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The AMD Advanced Media Framework runtime's binary interface, as far as the
// AMF encoder uses it. The runtime is a C++ library loaded at run time: these
// classes are its vtables, declared slot for slot in the runtime's order, so
// every virtual below is a slot of the real object whether the agent calls it
// or not. Rules that keep them binary-compatible:
// - single inheritance, no virtual destructor (a protected non-virtual one
//   keeps `delete` through an interface out without adding a slot);
// - overloaded runtime methods get distinct names here, because compilers lay
//   out overloads differently (see AMFPropertyStorageEx);
// - the calling convention is the platform's default on x64 (the runtime's
//   __stdcall is ignored there);
// - Variant is a trivially copyable 24-byte struct, passed by value where the
//   runtime takes it by value.
// Method names are the runtime's; the layouts follow its 1.5.2 headers, which
// have been unchanged for these interfaces since 1.4.30 (later versions only
// append). All calls are made from one thread: the encoder's.
namespace vn::encode::amf {

// The runtime's integer types. amf_long is `long`: 32-bit on Windows, 64-bit
// on Linux, as the runtime was built.
using amf_long = long;
using amf_size = size_t;
using amf_pts = int64_t;  // 100 ns units

// Version argument of AMFInit: major << 48 | minor << 32 | release << 16 | build.
constexpr uint64_t make_version(uint16_t major, uint16_t minor, uint16_t release, uint16_t build) {
  return uint64_t{major} << 48 | uint64_t{minor} << 32 | uint64_t{release} << 16 | build;
}
inline constexpr uint64_t kInitVersion = make_version(1, 5, 3, 0);
static_assert(kInitVersion == 0x0001000500030000ull);

enum class Result : int32_t {
  kOk = 0,
  kFail = 1,
  kUnexpected = 2,
  kAccessDenied = 3,
  kInvalidArg = 4,
  kOutOfRange = 5,
  kOutOfMemory = 6,
  kInvalidPointer = 7,
  kNoInterface = 8,
  kNotImplemented = 9,
  kNotSupported = 10,
  kNotFound = 11,
  kAlreadyInitialized = 12,
  kNotInitialized = 13,
  kInvalidFormat = 14,
  kWrongState = 15,
  kNoDevice = 17,
  kDirectXFailed = 18,
  kEof = 23,        // the component has no more output
  kRepeat = 24,     // no output yet: query again
  kInputFull = 25,  // the input was not taken: drain output, then submit it again
  kInvalidResolution = 29,
  kEncoderNotPresent = 36,
  kNeedMoreInput = 44,  // the input was taken; no output before more input
};

// The integer of a result, for log lines.
constexpr int code(Result result) {
  return static_cast<int>(result);
}

enum class MemoryType : int32_t { kUnknown = 0, kHost = 1, kDx9 = 2, kDx11 = 3, kOpenCl = 4 };
enum class SurfaceFormat : int32_t { kUnknown = 0, kNv12 = 1, kYv12 = 2, kBgra = 3 };
enum class DxVersion : int32_t { kDx9 = 90, kDx9Ex = 91, kDx11_0 = 110, kDx11_1 = 111, kDx12 = 120 };
enum class PlaneType : int32_t { kUnknown = 0, kPacked = 1, kY = 2, kUv = 3, kU = 4, kV = 5 };
enum class DataType : int32_t { kBuffer = 0, kSurface = 1, kAudioBuffer = 2, kUser = 1000 };
enum class FrameType : int32_t { kUnknown = -1, kProgressive = 0 };
enum class AudioFormat : int32_t { kUnknown = -1 };

// Interface identifiers, the layout of a Windows GUID.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  bool operator==(const Guid&) const = default;
};
inline constexpr Guid kIidAMFInterface{0x9d872f34, 0x90dc, 0x4b93, {0xb6, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdb}};
inline constexpr Guid kIidAMFData{0xa1159bf6, 0x9104, 0x4107, {0x8e, 0xaa, 0xc5, 0x3d, 0x5d, 0xba, 0xc5, 0x11}};
inline constexpr Guid kIidAMFBuffer{0xb04b7248, 0xb6f0, 0x4321, {0xb6, 0x91, 0xba, 0xa4, 0x74, 0x0f, 0x9f, 0xcb}};
inline constexpr Guid kIidAMFSurface{0x3075dbe3, 0x8718, 0x4cfa, {0x86, 0xfb, 0x21, 0x14, 0xc0, 0xa5, 0xa4, 0x51}};

// ---- Variant ----------------------------------------------------------------

enum class VariantType : int32_t {
  kEmpty = 0,
  kBool = 1,
  kInt64 = 2,
  kDouble = 3,
  kRect = 4,
  kSize = 5,
  kPoint = 6,
  kRate = 7,
  kRatio = 8,
  kColor = 9,
  kString = 10,     // char*, allocated by the runtime (see clear_variant)
  kWString = 11,    // wchar_t*, likewise
  kInterface = 12,  // AMFInterface*, one reference owned by the variant
  kFloat = 13,
  kFloatSize = 14,
  kFloatPoint2D = 15,
  kFloatPoint3D = 16,
  kFloatVector4D = 17,
};

struct Rect {
  int32_t left, top, right, bottom;
};
struct Size {
  int32_t width, height;
};
struct Point {
  int32_t x, y;
};
struct Rate {
  uint32_t num, den;
};
struct Ratio {
  uint32_t num, den;
};
struct Color {
  uint8_t r, g, b, a;
};
struct FloatSize {
  float width, height;
};
struct FloatPoint2D {
  float x, y;
};
struct FloatPoint3D {
  float x, y, z;
};
struct FloatVector4D {
  float x, y, z, w;
};

class AMFInterface;

// A tagged value. Plain data: copying it copies the tag and the bits, not
// what a pointer member owns (see amf_variant.h for the helpers).
struct Variant {
  VariantType type;
  union {
    bool bool_value;
    int64_t int64_value;
    double double_value;
    Rect rect_value;
    Size size_value;
    Point point_value;
    Rate rate_value;
    Ratio ratio_value;
    Color color_value;
    char* string_value;
    wchar_t* wstring_value;
    AMFInterface* interface_value;
    float float_value;
    FloatSize float_size_value;
    FloatPoint2D float_point2d_value;
    FloatPoint3D float_point3d_value;
    FloatVector4D float_vector4d_value;
  };
};
static_assert(sizeof(Variant) == 24 && alignof(Variant) == 8);
static_assert(offsetof(Variant, type) == 0 && offsetof(Variant, int64_value) == 8 &&
              offsetof(Variant, rate_value) == 8);
static_assert(std::is_trivially_copyable_v<Variant> && std::is_standard_layout_v<Variant>);

// ---- Opaque types the agent only passes through slots it never calls ------

class AMFPropertyStorageObserver;
class AMFPropertyInfo;
class AMFBufferObserver;
class AMFSurfaceObserver;
class AMFAudioBuffer;
class AMFComputeFactory;
class AMFComputeDevice;
class AMFCompute;
class AMFDataAllocatorCB;
class AMFCaps;
class AMFComponentOptimizationCallback;
class AMFDebug;
class AMFTrace;
class AMFPrograms;
class AMFContext;

// ---- Interfaces ------------------------------------------------------------

// Slots 0-2. Reference counted: out-parameters arrive with one reference for
// the caller; raw pointers returned by getters do not.
class AMFInterface {
 public:
  virtual amf_long Acquire() = 0;
  virtual amf_long Release() = 0;
  virtual Result QueryInterface(const Guid& iid, void** object) = 0;

 protected:
  ~AMFInterface() = default;
};

// Slots 3-12: named properties.
class AMFPropertyStorage : public AMFInterface {
 public:
  virtual Result SetProperty(const wchar_t* name, Variant value) = 0;
  // `value` must be empty; what it receives is the caller's (clear_variant).
  virtual Result GetProperty(const wchar_t* name, Variant* value) const = 0;
  virtual bool HasProperty(const wchar_t* name) const = 0;
  virtual amf_size GetPropertyCount() const = 0;
  virtual Result GetPropertyAt(amf_size index, wchar_t* name, amf_size name_size, Variant* value) const = 0;
  virtual Result Clear() = 0;
  virtual Result AddTo(AMFPropertyStorage* destination, bool overwrite, bool deep) const = 0;
  virtual Result CopyTo(AMFPropertyStorage* destination, bool deep) const = 0;
  virtual void AddObserver(AMFPropertyStorageObserver* observer) = 0;
  virtual void RemoveObserver(AMFPropertyStorageObserver* observer) = 0;

 protected:
  ~AMFPropertyStorage() = default;
};

// Slots 13-16. The runtime overloads GetPropertyInfo (by index, by name). The
// Windows runtime is built with the Microsoft C++ ABI, which lays overloads
// out in reverse order of declaration (name first); elsewhere the declared
// order holds (index first).
class AMFPropertyStorageEx : public AMFPropertyStorage {
 public:
  virtual amf_size GetPropertiesInfoCount() const = 0;
#if defined(_WIN32)
  virtual Result GetPropertyInfo(const wchar_t* name, const AMFPropertyInfo** info) const = 0;
  virtual Result GetPropertyInfoAt(amf_size index, const AMFPropertyInfo** info) const = 0;
#else
  virtual Result GetPropertyInfoAt(amf_size index, const AMFPropertyInfo** info) const = 0;
  virtual Result GetPropertyInfo(const wchar_t* name, const AMFPropertyInfo** info) const = 0;
#endif
  virtual Result ValidateProperty(const wchar_t* name, Variant value, Variant* validated) const = 0;

 protected:
  ~AMFPropertyStorageEx() = default;
};

// Slots 13-22: a buffer or a surface with its time stamp.
class AMFData : public AMFPropertyStorage {
 public:
  virtual MemoryType GetMemoryType() = 0;
  virtual Result Duplicate(MemoryType type, AMFData** duplicate) = 0;
  virtual Result Convert(MemoryType type) = 0;
  virtual Result Interop(MemoryType type) = 0;
  virtual DataType GetDataType() = 0;
  virtual bool IsReusable() = 0;
  virtual void SetPts(amf_pts pts) = 0;
  virtual amf_pts GetPts() = 0;
  virtual void SetDuration(amf_pts duration) = 0;
  virtual amf_pts GetDuration() = 0;

 protected:
  ~AMFData() = default;
};

// Slots 23-27: bytes, e.g. one piece of the encoder's bitstream.
class AMFBuffer : public AMFData {
 public:
  virtual Result SetSize(amf_size size) = 0;
  virtual amf_size GetSize() = 0;
  // Host buffers: the bytes, valid while the buffer lives; not a reference.
  virtual void* GetNative() = 0;
  virtual void AddObserver_Buffer(AMFBufferObserver* observer) = 0;
  virtual void RemoveObserver_Buffer(AMFBufferObserver* observer) = 0;

 protected:
  ~AMFBuffer() = default;
};

// Slots 3-12: one plane of a surface. Planes belong to their surface: they are
// not reference-counted by the caller and die with it.
class AMFPlane : public AMFInterface {
 public:
  virtual PlaneType GetType() = 0;
  // Host memory: the plane's first row. Not a reference.
  virtual void* GetNative() = 0;
  virtual int32_t GetPixelSizeInBytes() = 0;
  virtual int32_t GetOffsetX() = 0;
  virtual int32_t GetOffsetY() = 0;
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;
  virtual int32_t GetHPitch() = 0;  // bytes from one row to the next
  virtual int32_t GetVPitch() = 0;  // rows allocated
  virtual bool IsTiled() = 0;

 protected:
  ~AMFPlane() = default;
};

// Slots 23-32: a picture. Host NV12: plane Y, then plane UV (U, V pairs).
class AMFSurface : public AMFData {
 public:
  virtual SurfaceFormat GetFormat() = 0;
  virtual amf_size GetPlanesCount() = 0;
  virtual AMFPlane* GetPlaneAt(amf_size index) = 0;
  virtual AMFPlane* GetPlane(PlaneType type) = 0;
  virtual FrameType GetFrameType() = 0;
  virtual void SetFrameType(FrameType type) = 0;
  virtual Result SetCrop(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual Result CopySurfaceRegion(AMFSurface* destination, int32_t destination_x, int32_t destination_y,
                                   int32_t source_x, int32_t source_y, int32_t width, int32_t height) = 0;
  virtual void AddObserver_Surface(AMFSurfaceObserver* observer) = 0;
  virtual void RemoveObserver_Surface(AMFSurfaceObserver* observer) = 0;

 protected:
  ~AMFSurface() = default;
};

// Slots 13-54: the device binding and the allocator of buffers and surfaces.
class AMFContext : public AMFPropertyStorage {
 public:
  virtual Result Terminate() = 0;
  virtual Result InitDX9(void* device) = 0;
  virtual void* GetDX9Device(DxVersion version) = 0;
  virtual Result LockDX9() = 0;
  virtual Result UnlockDX9() = 0;
  // `device`: an ID3D11Device*, or null for a device of the runtime's own.
  virtual Result InitDX11(void* device, DxVersion version) = 0;
  virtual void* GetDX11Device(DxVersion version) = 0;
  virtual Result LockDX11() = 0;
  virtual Result UnlockDX11() = 0;
  virtual Result InitOpenCL(void* command_queue) = 0;
  virtual void* GetOpenCLContext() = 0;
  virtual void* GetOpenCLCommandQueue() = 0;
  virtual void* GetOpenCLDeviceID() = 0;
  virtual Result GetOpenCLComputeFactory(AMFComputeFactory** factory) = 0;
  virtual Result InitOpenCLEx(AMFComputeDevice* device) = 0;
  virtual Result LockOpenCL() = 0;
  virtual Result UnlockOpenCL() = 0;
  virtual Result InitOpenGL(void* gl_context, void* window, void* dc) = 0;
  virtual void* GetOpenGLContext() = 0;
  virtual void* GetOpenGLDrawable() = 0;
  virtual Result LockOpenGL() = 0;
  virtual Result UnlockOpenGL() = 0;
  virtual Result InitXV(void* device) = 0;
  virtual void* GetXVDevice() = 0;
  virtual Result LockXV() = 0;
  virtual Result UnlockXV() = 0;
  virtual Result InitGralloc(void* device) = 0;
  virtual void* GetGrallocDevice() = 0;
  virtual Result LockGralloc() = 0;
  virtual Result UnlockGralloc() = 0;
  virtual Result AllocBuffer(MemoryType type, amf_size size, AMFBuffer** buffer) = 0;
  virtual Result AllocSurface(MemoryType type, SurfaceFormat format, int32_t width, int32_t height,
                              AMFSurface** surface) = 0;
  virtual Result AllocAudioBuffer(MemoryType type, AudioFormat format, int32_t samples, int32_t sample_rate,
                                  int32_t channels, AMFAudioBuffer** buffer) = 0;
  virtual Result CreateBufferFromHostNative(void* data, amf_size size, AMFBuffer** buffer,
                                            AMFBufferObserver* observer) = 0;
  virtual Result CreateSurfaceFromHostNative(SurfaceFormat format, int32_t width, int32_t height, int32_t h_pitch,
                                             int32_t v_pitch, void* data, AMFSurface** surface,
                                             AMFSurfaceObserver* observer) = 0;
  virtual Result CreateSurfaceFromDX9Native(void* surface9, AMFSurface** surface, AMFSurfaceObserver* observer) = 0;
  virtual Result CreateSurfaceFromDX11Native(void* texture, AMFSurface** surface, AMFSurfaceObserver* observer) = 0;
  virtual Result CreateSurfaceFromOpenGLNative(SurfaceFormat format, void* gl_texture, AMFSurface** surface,
                                               AMFSurfaceObserver* observer) = 0;
  virtual Result CreateSurfaceFromGrallocNative(void* gralloc, AMFSurface** surface, AMFSurfaceObserver* observer) = 0;
  virtual Result CreateSurfaceFromOpenCLNative(SurfaceFormat format, int32_t width, int32_t height, void** planes,
                                               AMFSurface** surface, AMFSurfaceObserver* observer) = 0;
  virtual Result CreateBufferFromOpenCLNative(void* cl_buffer, amf_size size, AMFBuffer** buffer) = 0;
  virtual Result GetCompute(MemoryType type, AMFCompute** compute) = 0;

 protected:
  ~AMFContext() = default;
};

// Slots 17-27: an encoder (or other processing) component.
class AMFComponent : public AMFPropertyStorageEx {
 public:
  virtual Result Init(SurfaceFormat format, int32_t width, int32_t height) = 0;
  virtual Result ReInit(int32_t width, int32_t height) = 0;
  virtual Result Terminate() = 0;
  virtual Result Drain() = 0;
  virtual Result Flush() = 0;
  // Success: the component holds its own reference to `input`.
  virtual Result SubmitInput(AMFData* input) = 0;
  // kOk with a non-null `output`: one reference for the caller.
  virtual Result QueryOutput(AMFData** output) = 0;
  virtual AMFContext* GetContext() = 0;  // not a reference
  virtual Result SetOutputDataAllocatorCB(AMFDataAllocatorCB* callback) = 0;
  virtual Result GetCaps(AMFCaps** caps) = 0;
  virtual Result Optimize(AMFComponentOptimizationCallback* callback) = 0;

 protected:
  ~AMFComponent() = default;
};

// Slots 0-6. One per loaded runtime, not reference-counted: never released,
// valid until the runtime is unloaded.
class AMFFactory {
 public:
  virtual Result CreateContext(AMFContext** context) = 0;
  virtual Result CreateComponent(AMFContext* context, const wchar_t* id, AMFComponent** component) = 0;
  virtual Result SetCacheFolder(const wchar_t* path) = 0;
  virtual const wchar_t* GetCacheFolder() = 0;
  virtual Result GetDebug(AMFDebug** debug) = 0;
  virtual Result GetTrace(AMFTrace** trace) = 0;
  virtual Result GetPrograms(AMFPrograms** programs) = 0;

 protected:
  ~AMFFactory() = default;
};

// The runtime's exported entry point "AMFInit" (C linkage, default calling
// convention): the factory for `version`.
using InitFunction = Result (*)(uint64_t version, AMFFactory** factory);

}  // namespace vn::encode::amf
