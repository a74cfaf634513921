/*
 * Finds and starts Steam on Windows and locates its window for the tray. find_steam_executable_win
 * passes the caller's path and the per-user registry value as given candidates, and two default
 * install folders as probed ones, to choose_steam_executable, converting between UTF-16 and UTF-8
 * around it. launch_steam_win tries the shell first and CreateProcessW second. find_steam_window
 * walks the top-level windows through match_steam_window, carrying a WindowSearch in the LPARAM.
 */
#include "isolation/steam_process_win.h"

#include <shellapi.h>
#include <spdlog/spdlog.h>

#include "core/base/ascii_text.h"
#include "core/base/log_text.h"
#include "core/base/wide_text_win.h"
#include "isolation/desktop_windows_win.h"
#include "isolation/steam_launch.h"

namespace vn::isolation {
namespace {

std::wstring registry_steam_exe() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  wchar_t value[MAX_PATH] = {};
  // One character is held back, so the zero-initialised buffer stays terminated even when the
  // value fills it, since a registry string need not carry its own terminator.
  DWORD bytes = sizeof(value) - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS read = RegQueryValueExW(key, L"SteamExe", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
  RegCloseKey(key);
  // A value of any other type, such as REG_DWORD, counts as absent; REG_EXPAND_SZ is returned
  // unexpanded.
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  return std::wstring(value);
}

struct WindowSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK match_steam_window(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  // Untitled windows never match, even when they belong to Steam.
  if (title_of(window).empty()) return TRUE;
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  // A known pid matches directly; otherwise, or for a window of another steam.exe process, the
  // image name decides.
  if ((search->pid != 0 && process_id == search->pid) ||
      equal_ignoring_case(process_image_name(process_id), "steam.exe")) {
    search->found = window;
    // Returning FALSE stops EnumWindows at the first match.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::wstring find_steam_executable_win(const std::wstring& steam_path) {
  const auto chosen = choose_steam_executable(
      {to_utf8(steam_path), to_utf8(registry_steam_exe())},
      {"C:\\Program Files (x86)\\Steam\\steam.exe", "C:\\Program Files\\Steam\\steam.exe"},
      [](const std::string& path) { return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; });
  return chosen ? to_wide(*chosen) : std::wstring();
}

bool launch_steam_win(const std::wstring& executable, const std::wstring& target, DWORD& pid) {
  pid = 0;
  spdlog::info("SessionIsolation: launching Steam: {} {}", loggable(to_utf8(executable)), to_utf8(target));
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof(execute);
  // No error dialog: nobody may be at the host to close it, and it would hold
  // the session up.
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = L"open";
  execute.lpFile = target.empty() ? executable.c_str() : target.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&execute)) {
    if (execute.hProcess != nullptr) {
      // hProcess can be null after a successful call, which leaves pid at 0.
      pid = GetProcessId(execute.hProcess);
      CloseHandle(execute.hProcess);
    }
    spdlog::info("SessionIsolation: Steam launched successfully (pid={})", pid);
    return true;
  }
  spdlog::warn("SessionIsolation: ShellExecuteExW failed (err={})", GetLastError());

  std::wstring command_line = to_wide(steam_command_line(to_utf8(executable), to_utf8(target)));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                      &startup, &process)) {
    spdlog::warn("SessionIsolation: CreateProcess also failed (err={})", GetLastError());
    return false;
  }
  pid = process.dwProcessId;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  spdlog::info("SessionIsolation: Steam launched successfully (pid={})", pid);
  return true;
}

HWND find_steam_window(DWORD pid) {
  WindowSearch search{pid, nullptr};
  // search.found stays null when no window makes the callback stop the enumeration.
  EnumWindows(match_steam_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace vn::isolation
