/*
 * Hides the desktop shell, minimises the user's top-level windows, installs a Windows-key hook and
 * a tray icon, and optionally starts Steam when a session begins, then undoes those steps in
 * restore(). begin() records what took effect in shell_hidden_, windows_minimised_,
 * minimised_windows_, steam_launched_ and steam_pid_, and restore() reads those flags so it
 * reverses only what was done. The tray thread reads the window list and Steam state through
 * menu_state() and acts on menu choices through on_tray_command(), so it shares those fields with
 * the session thread. Each risky step runs through guarded(), so a structured exception in one
 * step is logged and the later steps still run.
 */
#include <windows.h>

#include <shlobj.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <vector>

#include "core/base/log_text.h"
#include "core/base/seh_guard_win.h"
#include "core/base/wide_text_win.h"
#include "isolation/desktop_windows_win.h"
#include "isolation/session_isolation.h"
#include "isolation/steam_launch.h"
#include "isolation/steam_process_win.h"
#include "isolation/tray_icon_win.h"
#include "isolation/tray_menu.h"
#include "isolation/windows_key_hook_win.h"

namespace vn {
namespace {

using namespace isolation;

// How long the crash path waits for the tray and hook threads.
constexpr DWORD kCrashThreadWaitMs = 1000;

// Runs `step` under a structured-exception guard; a fault logs `failure`.
template <typename Step>
void guarded(const char* failure, Step&& step) {
  uint32_t code = 0;
  // Only a faulting step logs; a step that completes normally leaves no trace here.
  if (!seh_guarded(step, &code)) spdlog::error("{} (0x{:08X})", failure, code);
}

// The desktop isolation on Windows: the taskbars and desktop hidden, the
// user's application windows minimised, the Windows keys swallowed, a tray
// icon to bring windows or Steam back, and Steam started; everything put back
// at the end, only the windows it minimised and that still exist restored.
class WinSessionIsolation final : public SessionIsolation {
 public:
  ~WinSessionIsolation() override { restore_once(); }

  void begin(const IsolationOptions& options) override {
    // Kept because the tray thread reads options_.launch_steam later, in menu_state() and when
    // relaunching Steam from the menu.
    options_ = options;
    if (options.hide_desktop) {
      // shell_hidden_ is set only after show_shell_windows returns, so a fault while hiding leaves
      // it false and restore() does not show the shell again.
      guarded("SessionIsolation: hiding desktop shell crashed - isolation step skipped", [this] {
        show_shell_windows(SW_HIDE);
        shell_hidden_ = true;
        spdlog::info("SessionIsolation: desktop shell hidden");
      });
      // Runs before the hook and tray start, so minimised_windows_ is complete before the tray
      // thread can read it.
      guarded("SessionIsolation: minimize_all_windows crashed - skipping window minimization",
              [this] { minimize_all_windows(); });
      hook_.start();
      // Both callbacks run on the tray thread: the first builds the menu on each click, the second
      // receives the 16-bit identifier of the chosen item.
      tray_.start([this] { return menu_state(); }, [this](uint32_t command) { on_tray_command(command); });
      spdlog::info("SessionIsolation: tray thread started");
    }
    // Steam starts whether or not the desktop was hidden; without hide_desktop there is no tray to
    // offer it again.
    if (options.launch_steam) launch_steam();
  }

 protected:
  void restore() override {
    // In the crash path, thread joins are bounded by kCrashThreadWaitMs and the shell is not shown
    // again; otherwise the tray and hook threads are awaited without a limit.
    const bool in_crash_handler = crashed();
    const DWORD wait = in_crash_handler ? kCrashThreadWaitMs : INFINITE;
    // The tray stops before the window list is touched, so its thread no longer reads
    // minimised_windows_ when the list is cleared below.
    if (tray_.running()) {
      guarded("SessionIsolation: removing the tray icon crashed", [&] { tray_.stop(wait); });
      spdlog::info("SessionIsolation: tray icon destroyed");
    }
    if (hook_.running()) {
      guarded("SessionIsolation: removing the keyboard hook crashed", [&] { hook_.stop(wait); });
      spdlog::info("SessionIsolation: keyboard hook removed");
    }
    if (windows_minimised_) {
      guarded("SessionIsolation: restoring windows crashed", [this] {
        size_t restored = 0;
        for (HWND window : minimised_windows_) {
          if (!IsWindow(window)) continue;  // closed during the session
          // The asynchronous call posts the request without waiting, so an application that does
          // not respond cannot stall this loop.
          ShowWindowAsync(window, SW_RESTORE);
          ++restored;
        }
        spdlog::info("SessionIsolation: restored {} windows", restored);
        windows_minimised_ = false;
        minimised_windows_.clear();
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
      });
    }
    if (shell_hidden_) {
      if (in_crash_handler) {
        spdlog::warn("SessionIsolation: skipping ShowWindow in crash-handler context");
      } else {
        guarded("SessionIsolation: restoring the desktop shell crashed", [this] { show_shell(); });
      }
      // Cleared in both branches, so a later restore() does not act on the shell again.
      shell_hidden_ = false;
    }
  }

 private:
  void minimize_all_windows() {
    minimised_windows_ = collect_windows_to_minimise();
    for (HWND window : minimised_windows_) ShowWindow(window, SW_MINIMIZE);
    // Stays false when no window qualified, so restore() skips the restore loop.
    windows_minimised_ = !minimised_windows_.empty();
    spdlog::info("SessionIsolation: minimized {} application windows", minimised_windows_.size());
  }

  void show_shell() {
    show_shell_windows(SW_SHOW);
    // When no explorer process is running, explorer.exe is started; when one is running, only the
    // wallpaper setting is sent again.
    if (!explorer_running()) {
      // CreateProcessW may write into its command-line buffer, so the text is copied into a
      // writable array instead of passing a string literal.
      wchar_t command_line[] = L"explorer.exe";
      STARTUPINFOW startup{};
      startup.cb = sizeof(startup);
      PROCESS_INFORMATION process{};
      if (CreateProcessW(nullptr, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        // Both handles are closed at once; explorer is neither waited on nor tracked.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        spdlog::info("SessionIsolation: explorer.exe restarted");
        Sleep(2000);
      } else {
        spdlog::error("SessionIsolation: failed to restart explorer.exe (err={})", GetLastError());
      }
    } else {
      SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, nullptr, SPIF_SENDCHANGE);
    }
    spdlog::info("SessionIsolation: desktop shell restored");
  }

  void launch_steam() {
    std::string app_id = options_.steam_app_id;
    // An invalid id is dropped rather than passed on, so Steam still starts without a game; for
    // example "570 -x" fails the digit check and Steam opens with no target.
    if (!app_id.empty() && !is_valid_steam_app_id(app_id)) {
      spdlog::warn("SessionIsolation: steam_app_id '{}' is not a number - starting Steam without a game",
                   loggable(app_id));
      app_id.clear();
    }
    // An empty steam_path makes the lookup fall to the registry value and then the default install
    // paths.
    const std::wstring executable = find_steam_executable_win(to_wide(options_.steam_path));
    if (executable.empty()) {
      spdlog::warn("SessionIsolation: Steam executable not found");
      return;
    }
    DWORD pid = 0;
    if (launch_steam_win(executable, to_wide(steam_target(app_id)), pid)) {
      // steam_launched_ is set even when the pid stays 0, so the tray keeps offering Steam.
      steam_launched_ = true;
      steam_pid_.store(pid);
    }
  }

  // Tray thread: the session thread changes the list only before the tray
  // starts and after it has ended.
  TrayMenuState menu_state() const {
    TrayMenuState state;
    // The entry stays offered when the session asked for Steam, even if the launch failed.
    state.steam_offered = steam_launched_ || steam_pid_.load() != 0 || options_.launch_steam;
    for (HWND window : minimised_windows_) {
      // One slot per minimised window, in list order, so a menu identifier's offset matches the
      // index on_tray_command looks up; a closed window keeps its slot as nullopt.
      state.minimised_windows.push_back(IsWindow(window) ? std::optional<std::string>(title_of(window)) : std::nullopt);
    }
    return state;
  }

  void on_tray_command(uint32_t id) {
    // Decoding against the list size turns an out-of-range identifier into kNone; for example
    // 40005 with three windows yields kNone.
    const TrayCommand command = decode_tray_command(id, minimised_windows_.size());
    switch (command.kind) {
      case TrayCommand::Kind::kShowSteam:
        // With steam_pid_ at 0, find_steam_window matches by the steam.exe image name alone.
        if (HWND steam = find_steam_window(steam_pid_.load())) {
          // Restore and then show, so a minimised or a hidden Steam window comes back before it is
          // brought to the front.
          ShowWindowAsync(steam, SW_RESTORE);
          ShowWindowAsync(steam, SW_SHOW);
          SetForegroundWindow(steam);
          spdlog::info("SessionIsolation: restored Steam window");
        } else if (options_.launch_steam) {
          spdlog::info("SessionIsolation: Steam window not found, relaunching Steam");
          launch_steam();
        } else {
          spdlog::info("SessionIsolation: tray -> Steam window not found");
        }
        break;
      case TrayCommand::Kind::kRestoreAll:
        // bring_back skips handles of windows closed during the session.
        for (HWND window : minimised_windows_) bring_back(window);
        spdlog::info("SessionIsolation: tray -> restored all windows");
        break;
      case TrayCommand::Kind::kRestoreWindow:
        // window_index is below minimised_windows_.size(), because decode_tray_command returns
        // kRestoreWindow only in that case.
        if (bring_back(minimised_windows_[command.window_index])) {
          spdlog::info("SessionIsolation: tray -> restored window #{}", command.window_index);
        }
        break;
      case TrayCommand::Kind::kNone: break;
    }
  }

  // Returns false for a closed window, so the caller logs only windows actually restored.
  static bool bring_back(HWND window) {
    if (!IsWindow(window)) return false;
    ShowWindowAsync(window, SW_RESTORE);
    SetForegroundWindow(window);
    return true;
  }

  IsolationOptions options_;
  bool shell_hidden_ = false;
  bool windows_minimised_ = false;
  std::vector<HWND> minimised_windows_;
  bool steam_launched_ = false;
  // Atomic because both threads touch it: the tray reads it, and whichever thread calls
  // launch_steam() writes it.
  std::atomic<DWORD> steam_pid_{0};
  WindowsKeyHook hook_;
  TrayIcon tray_;
};

}  // namespace

std::unique_ptr<SessionIsolation> SessionIsolation::Create() { return std::make_unique<WinSessionIsolation>(); }

}  // namespace vn
