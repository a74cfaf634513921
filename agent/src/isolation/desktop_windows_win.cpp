#include "isolation/desktop_windows_win.h"

#include <tlhelp32.h>

#include "core/base/ascii_text.h"
#include "core/base/wide_text_win.h"

namespace vn::isolation {
namespace {

constexpr int kTextChars = 128;

std::string class_of(HWND window) {
  wchar_t name[kTextChars + 1] = {};
  const int length = GetClassNameW(window, name, kTextChars + 1);
  return length > 0 ? to_utf8(std::wstring_view(name, static_cast<size_t>(length))) : std::string();
}

BOOL CALLBACK collect(HWND window, LPARAM list) {
  if (should_minimise(facts_of(window))) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;  // never stops early
}

// Every top-level window of `class_name`, found one after another.
void show_all_of_class(const wchar_t* class_name, int show) {
  for (HWND window = FindWindowExW(nullptr, nullptr, class_name, nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, class_name, nullptr)) {
    ShowWindow(window, show);
  }
}

}  // namespace

std::string title_of(HWND window) {
  wchar_t title[kTextChars + 1] = {};
  const int length = GetWindowTextW(window, title, kTextChars + 1);
  return length > 0 ? to_utf8(std::wstring_view(title, static_cast<size_t>(length))) : std::string();
}

std::string process_image_name(DWORD process_id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH * 4] = {};
  DWORD length = static_cast<DWORD>(std::size(path));
  const BOOL read = QueryFullProcessImageNameW(process, 0, path, &length);
  CloseHandle(process);
  if (!read) return {};
  const std::wstring_view full(path, length);
  const size_t slash = full.find_last_of(L"\\/");
  return to_utf8(slash == std::wstring_view::npos ? full : full.substr(slash + 1));
}

WindowFacts facts_of(HWND window) {
  WindowFacts facts;
  facts.visible = IsWindowVisible(window) != FALSE;
  facts.minimised = IsIconic(window) != FALSE;
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  facts.child_style = (style & WS_CHILD) != 0;
  facts.has_owner = GetWindow(window, GW_OWNER) != nullptr;
  // The cheap facts first: the process name is read only when it can matter.
  if (!facts.visible || facts.minimised || facts.child_style || facts.has_owner) return facts;
  facts.class_name = class_of(window);
  facts.title = title_of(window);
  facts.extended_style = static_cast<uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (std::string name = process_image_name(process_id); !name.empty()) facts.process_name = std::move(name);
  return facts;
}

std::vector<HWND> collect_windows_to_minimise() {
  std::vector<HWND> windows;
  EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

void show_shell_windows(int show) {
  if (HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr)) ShowWindow(taskbar, show);
  show_all_of_class(L"Shell_SecondaryTrayWnd", show);
  if (HWND desktop = FindWindowW(L"Progman", nullptr)) ShowWindow(desktop, show);
  show_all_of_class(L"WorkerW", show);
}

bool explorer_running() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    found = equal_ignoring_case(to_utf8(entry.szExeFile), "explorer.exe");
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace vn::isolation
