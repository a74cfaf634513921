#pragma once

#include <windows.h>

#include <string>

// Starting Steam on Windows and finding its window.
namespace vn::isolation {

// The executable: `steam_path` when given, else HKCU\Software\Valve\Steam's
// "SteamExe", else the first default install path that exists. Empty when
// there is none.
std::wstring find_steam_executable_win(const std::wstring& steam_path);

// Starts Steam with `target` (a steam:// URL, or empty): ShellExecuteExW of
// the URL (or of the executable), falling back to CreateProcessW with
// "\"executable\" target" in a new console. Logs each step. The process id
// when known, 0 otherwise; false when neither route started anything.
bool launch_steam_win(const std::wstring& executable, const std::wstring& target, DWORD& pid);

// The first visible top-level window with a title that belongs to `pid`
// (when not 0) or to a process named steam.exe; null when none.
HWND find_steam_window(DWORD pid);

}  // namespace vn::isolation
