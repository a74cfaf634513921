/*
 * Gathers a description of the Windows host: the CPU name from the registry, total RAM from
 * GlobalMemoryStatusEx, the OS version from ntdll's RtlGetVersion, and the first DXGI adapter's
 * name and dedicated video memory. Each query fails quietly and leaves its field empty or at its
 * default, so a partly filled record is still returned.
 */
#include <windows.h>
#include <dxgi.h>

#include <cstdio>

#include "core/base/wide_text_win.h"
#include "core/host/host_info.h"
#include "core/host/host_text.h"

namespace vn {
namespace {

// Releases a COM interface pointer when it goes.
template <typename T>
struct ComRelease {
  // Filled through &ptr by the creating call, then released by the destructor on every return
  // path, including early failures.
  T* ptr = nullptr;
  ~ComRelease() {
    if (ptr != nullptr) ptr->Release();
  }
};

std::string processor_name() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t buffer[256] = {};  // 512 bytes
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  const LONG status =
      RegQueryValueExW(key, L"ProcessorNameString", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  // RegQueryValueExW does not guarantee a terminated string when the stored value fills the
  // buffer, so the last slot is forced to zero before conversion.
  buffer[(sizeof(buffer) / sizeof(buffer[0])) - 1] = L'\0';

  return host_text::trim_spaces(to_utf8(buffer));
}

std::string windows_version() {
  using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
  // RtlGetVersion is looked up at run time; a missing module or export, or a non-zero status,
  // yields an empty string.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr) return {};
  auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtl_get_version == nullptr) return {};
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (rtl_get_version(&info) != 0) return {};
  char text[64] = {};
  // Major 10, minor 0 and build 19045, for example, give "Windows 10.0.19045".
  std::snprintf(text, sizeof(text), "Windows %lu.%lu.%lu", info.dwMajorVersion, info.dwMinorVersion,
                info.dwBuildNumber);
  return text;
}

}  // namespace

GpuInfo query_gpu_info() {
  GpuInfo gpu;
  ComRelease<IDXGIFactory1> factory;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory.ptr)))) return gpu;
  ComRelease<IDXGIAdapter1> adapter;
  // Only adapter 0 is described, the first one the factory lists.
  if (FAILED(factory.ptr->EnumAdapters1(0, &adapter.ptr))) return gpu;
  DXGI_ADAPTER_DESC1 desc{};
  if (FAILED(adapter.ptr->GetDesc1(&desc))) return gpu;
  // Description is a fixed array of 128 wide characters.
  gpu.name = host_text::narrow_low_bytes(reinterpret_cast<const uint16_t*>(desc.Description), 128);
  // Bytes to MiB by shifting right 20 bits: 8589934592 bytes gives 8192.
  gpu.vram_mb = static_cast<uint32_t>(desc.DedicatedVideoMemory >> 20);
  return gpu;
}

HostInfo query_host_info() {
  HostInfo host;
  host.cpu_name = processor_name();
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof(memory);
  // Same conversion; ram_mb keeps its default when the call fails.
  if (GlobalMemoryStatusEx(&memory)) host.ram_mb = static_cast<uint32_t>(memory.ullTotalPhys >> 20);
  host.os_version = windows_version();
  return host;
}

}  // namespace vn
