// agent.exe carries its manifest, icon and version resource: per-monitor DPI
// awareness, the supported systems and the UTF-8 code page, and the product
// name and the version the agent reports to the backend.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/agent_version.h"

namespace vn {
namespace {

// Each char becomes one wchar_t with the same value, so the result matches the input only for
// ASCII text.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A string of the version resource's U.S. English, Unicode block; empty when absent.
std::wstring version_string(const std::vector<BYTE>& info, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\040904B0\\" + name;
  // The reported length counts the terminating null, so length - 1 drops it. A length of 0 is
  // treated as absent, which also keeps length - 1 from wrapping.
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(AgentExecutable, CarriesItsVersionResource) {
  const std::wstring exe = widen(VN_AGENT_EXE);
  DWORD ignored = 0;
  // A size of 0 means the file has no version resource or could not be read, and GetLastError then
  // says which.
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

  EXPECT_EQ(version_string(info, L"ProductName"), L"Vantor Agent");
  EXPECT_EQ(version_string(info, L"FileVersion"), widen(kAgentVersion));
  EXPECT_EQ(version_string(info, L"ProductVersion"), widen(kAgentVersion));
  EXPECT_EQ(version_string(info, L"OriginalFilename"), L"agent.exe");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path "\\" returns the fixed VS_FIXEDFILEINFO block rather than a string.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string dotted = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                             std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                             std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(dotted, kAgentVersion);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(AgentExecutable, CarriesItsManifestAndIcon) {
  // Loading as a data file and image resource maps the file without running any of its code.
  HMODULE module = LoadLibraryExW(widen(VN_AGENT_EXE).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << GetLastError();
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(resource, nullptr) << "no manifest resource";
  const DWORD size = SizeofResource(module, resource);
  // LockResource points into the mapped module, so the bytes are copied into manifest before
  // FreeLibrary unmaps them.
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
  ASSERT_NE(bytes, nullptr);
  const std::string manifest(bytes, size);
  // The icon the tray and Explorer show: group icon 1.
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr) << "no icon resource";
  FreeLibrary(module);

  // The checks look for exact substrings rather than parsing XML, so spacing and attribute order
  // in the manifest must match these strings.
  for (const char* expected : {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                               "PerMonitorV2, PerMonitor</dpiAwareness>",
                               ">true/pm</dpiAware>",
                               "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
                               ">UTF-8</activeCodePage>",
                               "level=\"asInvoker\""}) {
    EXPECT_NE(manifest.find(expected), std::string::npos) << expected << "\n" << manifest;
  }
  // The manifest's version has four parts, so ".0" is appended to the three-part agent version.
  EXPECT_NE(manifest.find("version=\"" + std::string(kAgentVersion) + ".0\""), std::string::npos) << manifest;
}

}  // namespace
}  // namespace vn
