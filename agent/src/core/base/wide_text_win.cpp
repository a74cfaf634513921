/*
 * Converts between UTF-8 and UTF-16 in two passes: a first call sizes the output and a second
 * fills it.
 */
#include "core/base/wide_text_win.h"

#include <windows.h>

namespace vn {

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // A null buffer with size zero makes the call return the needed byte count.
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string result(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr, nullptr);
  return result;
}

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // Zero reports failure, so an empty string comes back.
  if (length <= 0) return {};
  std::wstring result(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
  return result;
}

}  // namespace vn
