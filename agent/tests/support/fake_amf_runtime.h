#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encode/amf_interfaces.h"
#include "encode/amf_runtime.h"

// A stand-in for the AMF runtime: AMFInit, the factory, a context, the AVC
// encoder component, host NV12 surfaces with their planes and bitstream
// buffers, built from the agent's own declarations. It records the calls made
// on it and counts references; the knobs make each step fail or the component
// behave like a busy one. Single-threaded, like the encoder that uses it.
namespace vn::test {

class FakeAmfObject;
class FakeFactory;

// What a test sets and reads. Shared between the test and the runtime it
// hands to an AmfEncoder; every fake object lives as long as this does, so a
// Release too many is counted instead of touching freed memory.
struct FakeAmf {
  FakeAmf();
  ~FakeAmf();
  FakeAmf(const FakeAmf&) = delete;
  FakeAmf& operator=(const FakeAmf&) = delete;

  // ---- knobs ----
  bool runtime_missing = false;      // load() finds no library
  bool entry_point_missing = false;  // load() finds no AMFInit
  encode::amf::Result init_result = encode::amf::Result::kOk;
  encode::amf::Result create_context_result = encode::amf::Result::kOk;
  encode::amf::Result init_dx11_result = encode::amf::Result::kOk;
  encode::amf::Result create_component_result = encode::amf::Result::kOk;
  encode::amf::Result component_init_result = encode::amf::Result::kOk;
  encode::amf::Result alloc_surface_result = encode::amf::Result::kOk;
  // What SubmitInput answers for input it takes (kOk or kNeedMoreInput), or
  // any other result for input it refuses.
  encode::amf::Result submit_result = encode::amf::Result::kOk;
  int input_full_submits = 0;  // the next this many SubmitInput calls answer kInputFull
  // Each frame's output is ready after this many QueryOutput calls found it
  // not ready, and comes in this many buffers.
  int polls_before_output = 0;
  int buffers_per_frame = 1;
  // A frame's output is ready only once the next frame was taken.
  bool output_lags_one_frame = false;
  // "Not ready" is kOk with no data instead of kRepeat; "no more" is kEof.
  bool not_ready_as_null = false;
  bool finished_as_eof = false;
  // How each output buffer's "OutputDataType" reads: IDR is 0 (a frame
  // forced to IDR, or the first after Init), P is 2.
  enum class OutputType { kInt64, kDouble, kString, kInterface, kMissing };
  OutputType output_type = OutputType::kInt64;
  int32_t extra_pitch = 0;    // bytes added to every plane's row pitch
  bool record_planes = true;  // keep a copy of each taken surface's planes
  size_t output_padding = 0;  // zero bytes added to every output buffer

  // ---- records ----
  // Every call that matters, in order: "AMFInit", "CreateContext",
  // "InitDX11", "CreateComponent", "SetProperty <name>", "Init",
  // "Terminate component", "Terminate context", "unload", ...
  std::vector<std::string> calls;
  int loads = 0;
  bool loaded = false;
  std::vector<uint64_t> init_versions;
  std::vector<void*> init_dx11_devices;
  std::vector<encode::amf::DxVersion> init_dx11_versions;
  std::vector<std::wstring> component_ids;
  struct Property {
    std::wstring name;
    encode::amf::Variant value;
  };
  std::vector<Property> component_properties;  // every component's, in order
  struct InitCall {
    encode::amf::SurfaceFormat format;
    int32_t width;
    int32_t height;
  };
  std::vector<InitCall> component_inits;
  struct AllocCall {
    encode::amf::MemoryType memory;
    encode::amf::SurfaceFormat format;
    int32_t width;
    int32_t height;
  };
  std::vector<AllocCall> allocations;
  struct Plane {
    int32_t pitch = 0;  // bytes a row
    int32_t width_bytes = 0;
    int32_t height = 0;
    std::vector<uint8_t> bytes;  // pitch x height
  };
  struct Submit {
    int64_t force_picture_type = -1;  // -1: not set on the surface
    bool parameter_sets = false;      // InsertSPS and InsertPPS set true on the surface
    bool taken = false;
    Plane y;  // copies, with record_planes, of the taken ones
    Plane uv;
  };
  std::vector<Submit> submits;  // every SubmitInput call
  int over_releases = 0;        // Release calls on objects without references

  // The bytes of output buffer `part` of taken frame `frame` (from 0).
  static std::vector<uint8_t> output_bytes(uint32_t frame, uint32_t part);

  // Fake AMF objects that still hold references.
  int live_objects() const;
  // For the fakes: plane memory of `bytes` bytes, reusing what released
  // surfaces gave back, so that allocating a surface costs next to nothing.
  std::vector<uint8_t> take_memory(size_t bytes);
  void give_back_memory(std::vector<uint8_t> memory);
  // For the fakes: keeps `object` for the fake runtime's life.
  template <typename T>
  T* adopt(std::unique_ptr<T> object) {
    T* raw = object.get();
    objects_.push_back(std::move(object));
    return raw;
  }

 private:
  std::vector<std::unique_ptr<FakeAmfObject>> objects_;
  std::vector<std::vector<uint8_t>> spare_memory_;
};

// The AmfRuntime over `amf`: load() and unload() follow its knobs, init() is
// AMFInit handing out its factory.
class FakeAmfRuntime final : public encode::AmfRuntime {
 public:
  explicit FakeAmfRuntime(std::shared_ptr<FakeAmf> amf);
  ~FakeAmfRuntime() override;

  Load load() override;
  encode::amf::Result init(uint64_t version, encode::amf::AMFFactory** factory) override;
  void unload() override;

 private:
  std::shared_ptr<FakeAmf> amf_;
  std::unique_ptr<FakeFactory> factory_;
};

}  // namespace vn::test
