#include "core/base/shared_library.h"

#include <windows.h>

#include <fmt/format.h>

#include "core/base/wide_text_win.h"

namespace vn {

bool SharedLibrary::open(const std::string& name, std::string* error) {
  close();
  // No error dialog box when the library or one of its dependencies is
  // missing: that is an ordinary outcome on a machine without the vendor's driver.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  handle_ = LoadLibraryW(to_wide(name).c_str());
  const DWORD code = GetLastError();
  SetErrorMode(previous);
  if (handle_ == nullptr && error != nullptr) *error = fmt::format("error {}", code);
  return handle_ != nullptr;
}

void* SharedLibrary::symbol(const char* symbol) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), symbol));
}

void SharedLibrary::close() {
  if (handle_ == nullptr) return;
  FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

}  // namespace vn
