/*
 * Stands in for the NVENC driver. FakeNvencRuntime::load fills the API function table with the
 * free functions here, and they take their scripted statuses from the one FakeNvenc that current()
 * returns, recording their arguments and live counts into it. Handles are addresses in g_handles
 * or of owned InputBuffer objects, so input-buffer calls can tell a created handle from any other.
 * encode_picture builds an access unit into g_bitstream and sets g_picture_type, and the next
 * lock_bitstream hands these back.
 */
#include "support/fake_nvenc.h"

#include <algorithm>
#include <stdexcept>

namespace vn::test {
namespace {

// Set by the constructor and cleared by the destructor. The free functions reach the fake only
// through it, because the driver table holds plain function pointers with no context argument.
FakeNvenc* g_current = nullptr;

FakeNvenc& fake() { return FakeNvenc::current(); }

// Handles are addresses inside this object, so that a wrong one is recognised.
struct Handles {
  char session;
  char bitstream;
  char registration;
  char mapping;
};
// Every session, bitstream, registration and mapping handle is the address of one of these
// members, so all objects of one kind share one handle.
Handles g_handles;

struct InputBuffer {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
  NV_ENC_BUFFER_FORMAT format = NV_ENC_BUFFER_FORMAT_UNDEFINED;
  std::vector<uint8_t> bytes;
};
// Input buffers own their bytes here, and each handle is the object's address. A buffer lives
// until it is destroyed or until a FakeNvenc is constructed or destroyed.
std::vector<std::unique_ptr<InputBuffer>> g_input_buffers;
// Output of the latest encode_picture, read by lock_bitstream. A second encode replaces it, so
// only the last picture can be locked.
std::vector<uint8_t> g_bitstream;
NV_ENC_PIC_TYPE g_picture_type = NV_ENC_PIC_TYPE_P;

// open_params is recorded before the scripted status is checked, so a test sees what a failing
// open was given.
NVENCSTATUS NVENCAPI open_session(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params, void** encoder) {
  fake().open_params = *params;
  if (fake().open_status != NV_ENC_SUCCESS) return fake().open_status;
  *encoder = &g_handles.session;
  ++fake().live.sessions;
  return NV_ENC_SUCCESS;
}

// Release functions decrement without checking the handle, so a double release shows as a negative
// live count.
NVENCSTATUS NVENCAPI destroy_encoder(void*) {
  --fake().live.sessions;
  return NV_ENC_SUCCESS;
}

// The count is written even when preset_count_status is a failure, and that status is what is
// returned.
NVENCSTATUS NVENCAPI preset_count(void*, GUID, uint32_t* count) {
  *count = static_cast<uint32_t>(fake().presets.size());
  return fake().preset_count_status;
}

NVENCSTATUS NVENCAPI preset_guids(void*, GUID, GUID* guids, uint32_t capacity, uint32_t* count) {
  if (fake().preset_guids_status != NV_ENC_SUCCESS) return fake().preset_guids_status;
  // At most capacity GUIDs are copied. With the default seven presets and capacity 4, guids gets
  // P1 to P4 and count is 4.
  const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(fake().presets.size()));
  std::copy_n(fake().presets.begin(), n, guids);
  *count = n;
  return NV_ENC_SUCCESS;
}

// Shared by both preset entry points. The request is recorded first, then the scripted status
// decides, and only a structure whose outer and inner versions match the header's constants is
// filled.
NVENCSTATUS preset_config(GUID preset, int tuning, NV_ENC_PRESET_CONFIG* config) {
  fake().preset_requests.push_back({preset, tuning});
  const NVENCSTATUS status = fake().preset_config_status ? fake().preset_config_status(preset, tuning) : NV_ENC_SUCCESS;
  if (status != NV_ENC_SUCCESS) return status;
  if (config->version != NV_ENC_PRESET_CONFIG_VER || config->presetCfg.version != NV_ENC_CONFIG_VER) {
    return NV_ENC_ERR_INVALID_VERSION;
  }
  // A preset's own values, which the encoder must override where it cares.
  config->presetCfg.gopLength = 250;
  config->presetCfg.frameIntervalP = 3;
  config->presetCfg.rcParams.rateControlMode = NV_ENC_PARAMS_RC_VBR;
  config->presetCfg.rcParams.averageBitRate = 1;
  config->presetCfg.encodeCodecConfig.h264Config.outputBufferingPeriodSEI = 1;
  config->presetCfg.encodeCodecConfig.h264Config.level = 51;
  return NV_ENC_SUCCESS;
}

// The legacy entry point has no tuning argument, so it is recorded as tuning 0.
NVENCSTATUS NVENCAPI preset_config_legacy(void*, GUID, GUID preset, NV_ENC_PRESET_CONFIG* config) {
  return preset_config(preset, 0, config);
}

NVENCSTATUS NVENCAPI preset_config_ex(void*, GUID, GUID preset, NV_ENC_TUNING_INFO tuning,
                                      NV_ENC_PRESET_CONFIG* config) {
  return preset_config(preset, static_cast<int>(tuning), config);
}

NVENCSTATUS NVENCAPI initialize_encoder(void*, NV_ENC_INITIALIZE_PARAMS* params) {
  fake().initialize_params = *params;
  // The pointed-to config is copied, so it can be inspected after the caller's structure is gone.
  // When encodeConfig is null, initialize_config keeps its previous value.
  if (params->encodeConfig != nullptr) fake().initialize_config = *params->encodeConfig;
  return fake().initialize_status;
}

NVENCSTATUS NVENCAPI create_input_buffer(void*, NV_ENC_CREATE_INPUT_BUFFER* create) {
  if (fake().input_buffer_status != NV_ENC_SUCCESS) return fake().input_buffer_status;
  auto buffer = std::make_unique<InputBuffer>();
  buffer->width = create->width;
  buffer->height = create->height;
  // Example: width 1920 gives a pitch of 1920*4+64 = 7744 bytes, so callers must step rows by the
  // returned pitch, not by width*4.
  buffer->pitch = create->width * 4 + 64;  // drivers pad rows
  buffer->format = create->bufferFmt;
  // Widening to size_t first keeps pitch times height from overflowing 32 bits. The buffer starts
  // zeroed.
  buffer->bytes.assign(size_t{buffer->pitch} * create->height, 0);
  create->inputBuffer = buffer.get();
  g_input_buffers.push_back(std::move(buffer));
  ++fake().live.input_buffers;
  return NV_ENC_SUCCESS;
}

// Linear search by address. It returns null for any pointer this fake did not create or has
// already destroyed.
InputBuffer* find_input(void* handle) {
  for (auto& buffer : g_input_buffers) {
    if (buffer.get() == handle) return buffer.get();
  }
  return nullptr;
}

NVENCSTATUS NVENCAPI destroy_input_buffer(void*, NV_ENC_INPUT_PTR input) {
  // An unknown or already destroyed buffer is refused, so live.input_buffers falls only for
  // buffers that exist.
  if (find_input(input) == nullptr) return NV_ENC_ERR_INVALID_PTR;
  std::erase_if(g_input_buffers, [input](const auto& b) { return b.get() == input; });
  --fake().live.input_buffers;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI lock_input_buffer(void*, NV_ENC_LOCK_INPUT_BUFFER* lock) {
  InputBuffer* buffer = find_input(lock->inputBuffer);
  if (buffer == nullptr) return NV_ENC_ERR_INVALID_PTR;
  // The caller writes straight into the buffer's bytes, which encode_picture later copies into
  // input_pixels.
  lock->bufferDataPtr = buffer->bytes.data();
  lock->pitch = buffer->pitch;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unlock_input_buffer(void*, NV_ENC_INPUT_PTR input) {
  return find_input(input) != nullptr ? NV_ENC_SUCCESS : NV_ENC_ERR_INVALID_PTR;
}

NVENCSTATUS NVENCAPI create_bitstream(void*, NV_ENC_CREATE_BITSTREAM_BUFFER* create) {
  if (fake().bitstream_status != NV_ENC_SUCCESS) return fake().bitstream_status;
  create->bitstreamBuffer = &g_handles.bitstream;
  ++fake().live.bitstreams;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI destroy_bitstream(void*, NV_ENC_OUTPUT_PTR) {
  --fake().live.bitstreams;
  return NV_ENC_SUCCESS;
}

// Remembers the texture and its format. map_input reports this format, and encode_picture reads
// the texture back when no input buffer matches the picture.
NVENCSTATUS NVENCAPI register_resource(void*, NV_ENC_REGISTER_RESOURCE* registration) {
  if (fake().register_status != NV_ENC_SUCCESS) return fake().register_status;
  fake().registered_texture = registration->resourceToRegister;
  fake().input_format = registration->bufferFormat;
  registration->registeredResource = &g_handles.registration;
  ++fake().live.registrations;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unregister_resource(void*, NV_ENC_REGISTERED_PTR) {
  --fake().live.registrations;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI map_input(void*, NV_ENC_MAP_INPUT_RESOURCE* map) {
  if (fake().map_status != NV_ENC_SUCCESS) return fake().map_status;
  map->mappedResource = &g_handles.mapping;
  map->mappedBufferFmt = fake().input_format;
  ++fake().live.mappings;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unmap_input(void*, NV_ENC_INPUT_PTR) {
  --fake().live.mappings;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI encode_picture(void*, NV_ENC_PIC_PARAMS* picture) {
  // Every call is recorded, failing ones included, so pictures.size() counts attempts.
  fake().pictures.push_back(*picture);
  if (fake().encode_status != NV_ENC_SUCCESS) return fake().encode_status;
  // A picture whose input is a created input buffer copies that buffer. Any other input is taken
  // to be the mapped registered texture.
  if (InputBuffer* buffer = find_input(picture->inputBuffer)) {
    fake().input_pixels = buffer->bytes;
    fake().input_pitch = buffer->pitch;
    fake().input_format = buffer->format;
  } else {
    fake().read_registered_texture();
  }
  // The first recorded call, failed or not, is the only IDR without the flag. If that call failed,
  // the next picture is a P unless FORCEIDR is set.
  const bool idr = fake().pictures.size() == 1 || (picture->encodePicFlags & NV_ENC_PIC_FLAG_FORCEIDR) != 0;
  g_picture_type = idr ? NV_ENC_PIC_TYPE_IDR : NV_ENC_PIC_TYPE_P;
  // An access unit: a start code, a slice NAL header (IDR 0x65, else 0x41)
  // and the picture's number.
  const auto n = static_cast<uint8_t>(fake().pictures.size());
  // The picture number wraps at 256: for example, the 257th recorded picture carries 1.
  g_bitstream = {0, 0, 0, 1, static_cast<uint8_t>(idr ? 0x65 : 0x41), n};
  // With payload_bytes 10 the access unit is 16 bytes: the six header bytes, then ten 0x5A bytes.
  g_bitstream.resize(g_bitstream.size() + fake().payload_bytes, 0x5A);
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI lock_bitstream(void*, NV_ENC_LOCK_BITSTREAM* lock) {
  if (fake().lock_status != NV_ENC_SUCCESS) return fake().lock_status;
  lock->bitstreamBufferPtr = g_bitstream.data();
  lock->bitstreamSizeInBytes = static_cast<uint32_t>(g_bitstream.size());
  lock->pictureType = g_picture_type;
  ++fake().live.bitstream_locks;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unlock_bitstream(void*, NV_ENC_OUTPUT_PTR) {
  --fake().live.bitstream_locks;
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI reconfigure(void*, NV_ENC_RECONFIGURE_PARAMS* params) {
  // Both the parameters and the config they point at are recorded before the scripted status is
  // returned.
  fake().reconfigures.push_back(*params);
  fake().reconfigure_configs.push_back(*params->reInitEncodeParams.encodeConfig);
  return fake().reconfigure_status;
}

// Each instance tracks its own load, so unload decrements live.libraries at most once, and only
// after a successful load.
class FakeNvencRuntime final : public encode::NvencRuntime {
 public:
  bool load(NV_ENCODE_API_FUNCTION_LIST& api) override {
    ++fake().loads;
    // loads counts every attempt, including ones refused because runtime_missing is set or because
    // the table's version does not match.
    if (fake().runtime_missing) return false;
    if (api.version != NV_ENCODE_API_FUNCTION_LIST_VER) return false;
    api.nvEncOpenEncodeSessionEx = open_session;
    api.nvEncDestroyEncoder = destroy_encoder;
    api.nvEncGetEncodePresetCount = preset_count;
    api.nvEncGetEncodePresetGUIDs = preset_guids;
    api.nvEncGetEncodePresetConfig = preset_config_legacy;
    api.nvEncGetEncodePresetConfigEx = preset_config_ex;
    api.nvEncInitializeEncoder = initialize_encoder;
    api.nvEncCreateInputBuffer = create_input_buffer;
    api.nvEncDestroyInputBuffer = destroy_input_buffer;
    api.nvEncLockInputBuffer = lock_input_buffer;
    api.nvEncUnlockInputBuffer = unlock_input_buffer;
    api.nvEncCreateBitstreamBuffer = create_bitstream;
    api.nvEncDestroyBitstreamBuffer = destroy_bitstream;
    api.nvEncRegisterResource = register_resource;
    api.nvEncUnregisterResource = unregister_resource;
    api.nvEncMapInputResource = map_input;
    api.nvEncUnmapInputResource = unmap_input;
    api.nvEncEncodePicture = encode_picture;
    api.nvEncLockBitstream = lock_bitstream;
    api.nvEncUnlockBitstream = unlock_bitstream;
    api.nvEncReconfigureEncoder = reconfigure;
    ++fake().live.libraries;
    loaded_ = true;
    return true;
  }

  void unload() override {
    if (!loaded_) return;
    loaded_ = false;
    --fake().live.libraries;
  }

 private:
  bool loaded_ = false;
};

}  // namespace

// The driver lists presets P1 to P7 unless a test replaces presets.
FakeNvenc::FakeNvenc()
    : presets{NV_ENC_PRESET_P1_GUID, NV_ENC_PRESET_P2_GUID, NV_ENC_PRESET_P3_GUID, NV_ENC_PRESET_P4_GUID,
              NV_ENC_PRESET_P5_GUID, NV_ENC_PRESET_P6_GUID, NV_ENC_PRESET_P7_GUID} {
  // A second live fake would share the file's globals, so construction throws instead.
  if (g_current != nullptr) throw std::logic_error("one FakeNvenc at a time");
  g_current = this;
  // Clears input buffers left by an earlier fake, so lookups start from an empty set.
  g_input_buffers.clear();
}

FakeNvenc::~FakeNvenc() {
  g_current = nullptr;
  g_input_buffers.clear();
}

// Throws std::logic_error when no fake is alive, so a driver call made outside a FakeNvenc's
// lifetime fails loudly.
FakeNvenc& FakeNvenc::current() {
  if (g_current == nullptr) throw std::logic_error("no FakeNvenc");
  return *g_current;
}

// Each call makes a new runtime with its own loaded flag, and all of them act on the same fake.
std::unique_ptr<encode::NvencRuntime> FakeNvenc::runtime() { return std::make_unique<FakeNvencRuntime>(); }

}  // namespace vn::test
