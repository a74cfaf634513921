#include "core/base/shared_library.h"

#include <dlfcn.h>

namespace vn {

bool SharedLibrary::open(const std::string& name, std::string* error) {
  close();
  // RTLD_LOCAL keeps a vendor runtime's own symbols from resolving against
  // ours and the other way round.
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown error";
  }
  return handle_ != nullptr;
}

void* SharedLibrary::symbol(const char* symbol) const {
  return handle_ != nullptr ? dlsym(handle_, symbol) : nullptr;
}

void SharedLibrary::close() {
  if (handle_ == nullptr) return;
  dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace vn
