#pragma once

#include <string>
#include <string_view>

// UTF-8 (the agent's text) to and from UTF-16 (the wide Win32 calls).
// Invalid sequences become U+FFFD.
namespace vn {

std::string to_utf8(std::wstring_view text);
std::wstring to_wide(std::string_view text);

}  // namespace vn
