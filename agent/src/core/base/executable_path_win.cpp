#include <windows.h>

#include <string>

#include "core/base/logging.h"

namespace vn {

// The manifest makes UTF-8 the active code page, so the narrow call gives the
// path in UTF-8; a path in a user folder with non-ASCII letters can be longer
// than MAX_PATH bytes, hence the growing buffer (Windows paths stop at 32767).
std::string executable_path() {
  std::string buffer(MAX_PATH, '\0');
  while (buffer.size() <= 32768 * 3) {
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

}  // namespace vn
