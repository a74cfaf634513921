/*
 * Fakes for the AMF encoder runtime that record every call into the shared FakeAmf and answer with
 * results the test scripts there. FakeFactory makes contexts and components, a context allocates
 * host NV12 surfaces, and a component takes surfaces through SubmitInput and later returns their
 * encoded parts as FakeBuffers from QueryOutput. All objects are made through FakeAmf::adopt. A
 * submitted surface holds an extra reference until its last output part is handed out or the
 * component is terminated.
 */
#include "support/fake_amf_objects.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "encode/amf_variant.h"

namespace vn::test {
namespace {

// Output data types a buffer reports for a key frame and for any other frame; kForceIdr is the
// ForcePictureType value that SubmitInput takes as a request for a key frame.
constexpr int64_t kOutputIdr = 0;
constexpr int64_t kOutputP = 2;
constexpr int64_t kForceIdr = 2;

}  // namespace

// ---- FakePlane / FakeSurface ---------------------------------------------

FakePlane::FakePlane(FakeAmf& amf, amf::PlaneType type, int32_t pixel_size, int32_t width, int32_t height,
                     int32_t pitch)
    : amf_(amf),
      type_(type),
      pixel_size_(pixel_size),
      width_(width),
      height_(height),
      pitch_(pitch),
      bytes_(amf.take_memory(size_t(pitch) * size_t(height))) {
  // Marks what the encoder does not write; left out where nothing is checked.
  if (amf.record_planes) std::fill(bytes_.begin(), bytes_.end(), uint8_t{0xEE});
}

// The row length in bytes is width times pixel size: a 960-pixel UV row of 2-byte pixels gives
// 1920, which is less than the pitch whenever extra_pitch is set.
FakeAmf::Plane FakePlane::snapshot() const {
  return {pitch_, width_ * pixel_size_, height_, bytes_};
}

// The UV plane is half size with 2-byte pixels, so for 1920x1080 with an extra_pitch of 64 both
// planes have pitch 1984, with 1080 and 540 rows.
FakeSurface::FakeSurface(FakeAmf& amf, int32_t width, int32_t height)
    : FakeData(amf),
      y_(amf, amf::PlaneType::kY, 1, width, height, width + amf.extra_pitch),
      uv_(amf, amf::PlaneType::kUv, 2, width / 2, height / 2, 2 * (width / 2) + amf.extra_pitch) {}

// Only the Y and UV planes exist; any other index gives null.
amf::AMFPlane* FakeSurface::GetPlaneAt(amf::amf_size index) {
  if (index == 0) return &y_;
  if (index == 1) return &uv_;
  return nullptr;
}

amf::AMFPlane* FakeSurface::GetPlane(amf::PlaneType type) {
  if (type == amf::PlaneType::kY) return &y_;
  if (type == amf::PlaneType::kUv) return &uv_;
  return nullptr;
}

void* FakeSurface::find_interface(const amf::Guid& iid) {
  if (iid == amf::kIidAMFSurface) return static_cast<amf::AMFSurface*>(this);
  return FakeData::find_interface(iid);
}

// Runs when the last reference goes; both planes give up their memory here.
void FakeSurface::last_release() {
  y_.free_memory();
  uv_.free_memory();
}

// ---- FakeBuffer -----------------------------------------------------------

FakeBuffer::FakeBuffer(FakeAmf& amf, std::vector<uint8_t> bytes, int64_t output_type)
    : FakeData(amf), bytes_(std::move(bytes)), output_type_(output_type) {}

// Only OutputDataType is faked, and FakeAmf::output_type picks which variant type carries it, so
// each way a caller may read it can be tried; kMissing answers kNotFound.
amf::Result FakeBuffer::GetProperty(const wchar_t* name, amf::Variant* value) const {
  if (std::wcscmp(name, L"OutputDataType") != 0) return FakeData::GetProperty(name, value);
  switch (amf_.output_type) {
    case FakeAmf::OutputType::kInt64: *value = amf::int64_variant(output_type_); return amf::Result::kOk;
    case FakeAmf::OutputType::kDouble:
      *value = amf::empty_variant();
      value->type = amf::VariantType::kDouble;
      value->double_value = double(output_type_);
      return amf::Result::kOk;
    case FakeAmf::OutputType::kString: {
      // The runtime's allocation, for the caller to free.
      auto* text = static_cast<char*>(amf::allocate_variant_text(2));
      // One digit only: the types 0 and 2 become the strings "0" and "2".
      text[0] = char('0' + output_type_);
      text[1] = 0;
      *value = amf::empty_variant();
      value->type = amf::VariantType::kString;
      value->string_value = text;
      return amf::Result::kOk;
    }
    // An empty buffer with the same output type stands in for the interface.
    case FakeAmf::OutputType::kInterface: {
      // A reference for the caller.
      auto* object = amf_.adopt(std::make_unique<FakeBuffer>(amf_, std::vector<uint8_t>{}, output_type_));
      *value = amf::empty_variant();
      value->type = amf::VariantType::kInterface;
      value->interface_value = object;
      return amf::Result::kOk;
    }
    case FakeAmf::OutputType::kMissing: break;
  }
  return amf::Result::kNotFound;
}

void* FakeBuffer::find_interface(const amf::Guid& iid) {
  if (iid == amf::kIidAMFBuffer) return static_cast<amf::AMFBuffer*>(this);
  return FakeData::find_interface(iid);
}

// ---- FakeContext ----------------------------------------------------------

amf::Result FakeContext::Terminate() {
  amf_.calls.push_back("Terminate context");
  return amf::Result::kOk;
}

amf::Result FakeContext::InitDX11(void* device, amf::DxVersion version) {
  amf_.calls.push_back("InitDX11");
  amf_.init_dx11_devices.push_back(device);
  amf_.init_dx11_versions.push_back(version);
  return amf_.init_dx11_result;
}

amf::Result FakeContext::AllocSurface(amf::MemoryType type, amf::SurfaceFormat format, int32_t width, int32_t height,
                                      amf::AMFSurface** surface) {
  // Every request is recorded, including failing and rejected ones, before the scripted failure is
  // returned.
  amf_.allocations.push_back({type, format, width, height});
  if (amf_.alloc_surface_result != amf::Result::kOk) return amf_.alloc_surface_result;
  // Only host memory, NV12 and positive sizes are accepted.
  if (type != amf::MemoryType::kHost || format != amf::SurfaceFormat::kNv12 || width <= 0 || height <= 0) {
    return amf::Result::kInvalidArg;
  }
  *surface = amf_.adopt(std::make_unique<FakeSurface>(amf_, width, height));
  return amf::Result::kOk;
}

// ---- FakeComponent --------------------------------------------------------

void FakeComponent::on_set(const wchar_t* name, const amf::Variant& value) {
  amf_.calls.push_back("SetProperty " + std::string(name, name + std::wcslen(name)));
  amf_.component_properties.push_back({name, value});
}

amf::Result FakeComponent::Init(amf::SurfaceFormat format, int32_t width, int32_t height) {
  amf_.calls.push_back("Init");
  amf_.component_inits.push_back({format, width, height});
  // Resetting this makes the first frame after each Init a key frame.
  frames_since_init_ = 0;
  return amf_.component_init_result;
}

amf::Result FakeComponent::Terminate() {
  amf_.calls.push_back("Terminate component");
  drop_inputs();
  return amf::Result::kOk;
}

// Gives back the references SubmitInput took on surfaces that are still waiting.
void FakeComponent::drop_inputs() {
  for (auto& pending : pending_) pending.surface->Release();
  pending_.clear();
}

// A Submit entry is recorded for every FakeSurface, taken or not; any other input is refused
// before anything is recorded. input_full_submits answers kInputFull that many times before
// submit_result applies.
amf::Result FakeComponent::SubmitInput(amf::AMFData* input) {
  FakeAmf::Submit submit;
  auto* surface = dynamic_cast<FakeSurface*>(input);
  if (surface == nullptr) return amf::Result::kInvalidArg;
  int64_t forced = -1;
  if (const amf::Variant* value = surface->find(L"ForcePictureType");
      value != nullptr && value->type == amf::VariantType::kInt64) {
    forced = value->int64_value;
  }
  submit.force_picture_type = forced;
  const auto set_true = [surface](const wchar_t* name) {
    const amf::Variant* value = surface->find(name);
    return value != nullptr && value->type == amf::VariantType::kBool && value->bool_value;
  };
  // Parameter sets count only when both InsertSPS and InsertPPS are set to boolean true.
  submit.parameter_sets = set_true(L"InsertSPS") && set_true(L"InsertPPS");
  amf::Result result = amf_.submit_result;
  if (amf_.input_full_submits > 0) {
    --amf_.input_full_submits;
    result = amf::Result::kInputFull;
  }
  submit.taken = result == amf::Result::kOk || result == amf::Result::kNeedMoreInput;
  if (submit.taken) {
    if (amf_.record_planes) {
      submit.y = surface->y().snapshot();
      submit.uv = surface->uv().snapshot();
    }
    surface->Acquire();
    // Frame zero after Init, or any frame forced to kForceIdr, reports kOutputIdr.
    const bool idr = forced == kForceIdr || frames_since_init_ == 0;
    pending_.push_back({surface, frames_taken_, idr ? kOutputIdr : kOutputP, amf_.polls_before_output});
    ++frames_taken_;
    ++frames_since_init_;
  }
  amf_.submits.push_back(std::move(submit));
  return result;
}

// Not ready is either kOk with a null output or kRepeat, as the test chooses.
amf::Result FakeComponent::not_ready() const {
  return amf_.not_ready_as_null ? amf::Result::kOk : amf::Result::kRepeat;
}

// Gives the front frame's parts in order, buffers_per_frame of them, and then drops the frame.
// With output_lags_one_frame a frame waits for the next submit: front frame 0 with frames_taken_
// at 1 is held, and it comes out once frames_taken_ reaches 2.
amf::Result FakeComponent::QueryOutput(amf::AMFData** output) {
  *output = nullptr;
  if (pending_.empty()) return amf_.finished_as_eof ? amf::Result::kEof : not_ready();
  Pending& front = pending_.front();
  if (amf_.output_lags_one_frame && front.frame + 1 >= frames_taken_) return not_ready();
  // Each frame first answers not ready polls_before_output times.
  if (front.polls_left > 0) {
    --front.polls_left;
    return not_ready();
  }
  const auto part = static_cast<uint32_t>(front.parts_out++);
  std::vector<uint8_t> bytes = FakeAmf::output_bytes(front.frame, part);
  // Padding lets tests check that trailing bytes are handled.
  bytes.resize(bytes.size() + amf_.output_padding);
  *output = amf_.adopt(std::make_unique<FakeBuffer>(amf_, std::move(bytes), front.output_type));
  if (front.parts_out >= amf_.buffers_per_frame) {
    front.surface->Release();
    pending_.pop_front();
  }
  return amf::Result::kOk;
}

// ---- FakeFactory ----------------------------------------------------------

amf::Result FakeFactory::CreateContext(amf::AMFContext** context) {
  amf_.calls.push_back("CreateContext");
  if (amf_.create_context_result != amf::Result::kOk) return amf_.create_context_result;
  *context = amf_.adopt(std::make_unique<FakeContext>(amf_));
  return amf::Result::kOk;
}

// The requested id is recorded before the scripted failure; a context made elsewhere is refused.
amf::Result FakeFactory::CreateComponent(amf::AMFContext* context, const wchar_t* id, amf::AMFComponent** component) {
  amf_.calls.push_back("CreateComponent");
  amf_.component_ids.emplace_back(id);
  if (amf_.create_component_result != amf::Result::kOk) return amf_.create_component_result;
  auto* fake_context = dynamic_cast<FakeContext*>(context);
  if (fake_context == nullptr) return amf::Result::kInvalidArg;
  *component = amf_.adopt(std::make_unique<FakeComponent>(amf_, fake_context));
  return amf::Result::kOk;
}

}  // namespace vn::test
