/*
 * Supplies the Linux fake CUDA driver. Its stubs all succeed, and library load and unload and
 * context creation and destruction are counted in the current FakeNvenc. device() passes this
 * driver to the real CUDA device factory.
 */
#include <cstdio>

#include "encode/nvenc_device_linux.h"
#include "support/fake_nvenc.h"

namespace vn::test {
namespace {

// Every created or popped context is this byte's address.
char g_context;

CUresult CUDAAPI cuda_init(unsigned int) { return CUDA_SUCCESS; }
CUresult CUDAAPI cuda_device_get(CUdevice* device, int ordinal) {
  *device = ordinal;
  return CUDA_SUCCESS;
}
CUresult CUDAAPI cuda_device_get_name(char* name, int length, CUdevice) {
  std::snprintf(name, static_cast<size_t>(length), "Fake GPU");
  return CUDA_SUCCESS;
}
// Only creation and destruction change live.cuda_contexts; pop leaves it alone.
CUresult CUDAAPI cuda_context_create(CUcontext* context, unsigned int, CUdevice) {
  *context = reinterpret_cast<CUcontext>(&g_context);
  ++FakeNvenc::current().live.cuda_contexts;
  return CUDA_SUCCESS;
}
CUresult CUDAAPI cuda_context_pop(CUcontext* context) {
  if (context != nullptr) *context = reinterpret_cast<CUcontext>(&g_context);
  return CUDA_SUCCESS;
}
CUresult CUDAAPI cuda_context_destroy(CUcontext) {
  --FakeNvenc::current().live.cuda_contexts;
  return CUDA_SUCCESS;
}

class FakeCudaDriver final : public encode::CudaDriver {
 public:
  bool load(encode::CudaFunctions& functions) override {
    // With cuda_missing set, the load fails before any function or count is set.
    if (FakeNvenc::current().cuda_missing) return false;
    functions = {cuda_init, cuda_device_get, cuda_device_get_name, cuda_context_create, cuda_context_pop,
                 cuda_context_destroy};
    ++FakeNvenc::current().live.cuda_libraries;
    loaded_ = true;
    return true;
  }
  void unload() override {
    if (!loaded_) return;
    loaded_ = false;
    --FakeNvenc::current().live.cuda_libraries;
  }

 private:
  bool loaded_ = false;
};

}  // namespace

// A no-op here, so a picture without a known input buffer leaves input_pixels unchanged.
void FakeNvenc::read_registered_texture() {}

std::unique_ptr<encode::NvencDevice> FakeNvenc::device() {
  return encode::make_cuda_nvenc_device(std::make_unique<FakeCudaDriver>());
}

}  // namespace vn::test
