/*
 * Runs the notification-area icon on its own message thread. start() stores the menu-state and
 * command callbacks before starting the thread, so they are in place when run() creates the hidden
 * window. The window procedure finds its TrayIcon through GWLP_USERDATA, set on WM_NCCREATE. A
 * click on the icon builds and tracks a popup menu, and the chosen item's WM_COMMAND reaches the
 * command callback on the tray thread. run() removes the icon and destroys the window once the
 * message loop ends.
 */
#include "isolation/tray_icon_win.h"

#include <shellapi.h>
#include <spdlog/spdlog.h>

#include "core/base/wide_text_win.h"

namespace vn::isolation {
namespace {

constexpr wchar_t kClassName[] = L"VN_AgentTrayWindow";
constexpr UINT kIconId = 1;
constexpr int kAppIconResource = 1;  // agent.exe's icon resource, when linked in

}  // namespace

void TrayIcon::start(std::function<TrayMenuState()> state, std::function<void(uint32_t)> command) {
  state_ = std::move(state);
  command_ = std::move(command);
  thread_.start([this] { run(); });
}

void TrayIcon::run() {
  // The class is registered once per process by a function-local static; later runs reuse it, and
  // a failed registration shows up as CreateWindowExW failing below.
  static const ATOM window_class = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &TrayIcon::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassW(&wc);
  }();
  (void)window_class;
  // Passing this as the creation parameter lets procedure() attach the window to this TrayIcon
  // from WM_NCCREATE on.
  HWND window = CreateWindowExW(0, kClassName, L"VN Agent Tray", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), this);
  if (window == nullptr) {
    spdlog::warn("SessionIsolation: failed to create tray window (err={})", GetLastError());
    return;
  }
  // window_ is set only once the window exists, and it is cleared before the window is destroyed.
  window_ = window;

  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = window;
  icon.uID = kIconId;
  icon.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  icon.uCallbackMessage = kCallbackMessage;
  icon.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResource));
  if (icon.hIcon == nullptr) icon.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  // szTip is zero-initialised and one slot is left free, so the tip stays terminated.
  wcsncpy(icon.szTip, L"Vantor Agent", std::size(icon.szTip) - 1);
  Shell_NotifyIconW(NIM_ADD, &icon);
  spdlog::info("SessionIsolation: tray icon created — right-click to manage windows");

  // Returns when the thread's message loop ends; the icon and window are torn down only after
  // that.
  pump_messages_until_quit();

  Shell_NotifyIconW(NIM_DELETE, &icon);
  window_ = nullptr;
  DestroyWindow(window);
}

void TrayIcon::show_menu() {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  // The state is fetched on every click, so the menu reflects windows closed since the last one;
  // with no callback, an empty state yields the title and the placeholder.
  for (const TrayMenuItem& item : build_tray_menu(state_ ? state_() : TrayMenuState{})) {
    const std::wstring text = to_wide(item.text);
    switch (item.kind) {
      case TrayMenuItem::Kind::kSeparator: AppendMenuW(menu, MF_SEPARATOR, 0, nullptr); break;
      case TrayMenuItem::Kind::kTitle:
      case TrayMenuItem::Kind::kPlaceholder: AppendMenuW(menu, MF_STRING | MF_DISABLED | MF_GRAYED, 0, text.c_str()); break;
      case TrayMenuItem::Kind::kCommand: AppendMenuW(menu, MF_STRING, item.command, text.c_str()); break;
    }
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  // The owning window must be in the foreground for the popup to close when the user clicks
  // elsewhere.
  SetForegroundWindow(window_);
  // Without TPM_RETURNCMD, the chosen item arrives as WM_COMMAND to window_ rather than as a
  // return value.
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window_, nullptr);
  DestroyMenu(menu);
}

LRESULT CALLBACK TrayIcon::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    // Messages that arrive before WM_NCCREATE find no tray and go to DefWindowProcW.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tray = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tray != nullptr) {
    // Without a notify-icon version set, lparam carries the mouse message itself.
    if (message == kCallbackMessage && (LOWORD(lparam) == WM_LBUTTONUP || LOWORD(lparam) == WM_RBUTTONUP)) {
      tray->show_menu();
      return 0;
    }
    if (message == WM_COMMAND) {
      if (tray->command_) tray->command_(LOWORD(wparam));  // menu identifiers are 16-bit
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace vn::isolation
