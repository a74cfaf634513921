#pragma once

// File names of the GPU vendors' encoder runtimes on this platform. They ship
// with the display drivers and are loaded at run time (SharedLibrary), never
// linked, so that the agent runs on machines without them.
namespace vn::encode {

// NVIDIA's encoder API, entered through NvEncodeAPICreateInstance.
const char* nvenc_runtime_name();
// NVIDIA's CUDA driver API (the NVENC device on Linux); null where the
// encoder does not use it.
const char* cuda_driver_name();
// AMD's Advanced Media Framework runtime, entered through AMFInit.
const char* amf_runtime_name();

}  // namespace vn::encode
