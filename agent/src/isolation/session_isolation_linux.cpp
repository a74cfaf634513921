#include <spdlog/spdlog.h>
#include <sys/types.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "core/base/log_text.h"
#include "isolation/session_isolation.h"
#include "isolation/steam_launch.h"
#include "isolation/steam_process_linux.h"
#include "isolation/x11_restore_channel_linux.h"
#include "isolation/x11_window_minimiser_linux.h"

namespace vn {
namespace {

using isolation::X11RestoreChannel;
using isolation::X11WindowMinimiser;

std::atomic<bool> g_windows_only_logged{false};

// The Linux subset of the isolation on the session's X display ($DISPLAY, the
// display the capture reads): the other applications' windows minimised
// through the window manager's hints and exactly those restored, and Steam
// started detached. The taskbar, the Windows-key hook and the tray are
// Windows-only.
class X11SessionIsolation final : public SessionIsolation {
 public:
  ~X11SessionIsolation() override { restore_once(); }

  void begin(const IsolationOptions& options) override {
    if (options.hide_desktop) minimise_windows();
    if (options.launch_steam) launch_steam(options);
  }

 protected:
  void restore() override {
    if (crashed()) {
      // Fatal-signal handler: raw requests on the prepared connection only.
      const std::vector<uint32_t>& windows = minimiser_.minimised();
      if (!windows.empty()) restore_channel_.map(windows.data(), windows.size());
      return;
    }
    if (!minimiser_.minimised().empty()) {
      const size_t restored = minimiser_.restore();
      spdlog::info("SessionIsolation: restored {} windows", restored);
    }
    minimiser_.close();
    restore_channel_.close();
  }

 private:
  void minimise_windows() {
    if (!g_windows_only_logged.exchange(true)) {
      spdlog::info(
          "SessionIsolation: hiding the taskbar, blocking the Windows key and the tray icon are Windows-only - "
          "on this platform only the windows are minimized");
    }
    const char* display = std::getenv("DISPLAY");
    if (!minimiser_.open(display)) {
      spdlog::warn("SessionIsolation: cannot open the X display {} - windows are not minimized",
                   loggable(display != nullptr ? display : "(DISPLAY not set)"));
      return;
    }
    if (!minimiser_.window_manager_supports_hints()) {
      spdlog::warn(
          "SessionIsolation: no window manager with the standard hints (_NET_CLIENT_LIST) - windows are not minimized");
      minimiser_.close();
      return;
    }
    // Opened first: a crash right after the windows go must find it ready.
    if (!restore_channel_.open(display)) {
      spdlog::warn("SessionIsolation: no second X connection for a crash-time restore");
    }
    const size_t minimised = minimiser_.minimise_all();
    spdlog::info("SessionIsolation: minimized {} application windows", minimised);
  }

  void launch_steam(const IsolationOptions& options) {
    std::string app_id = options.steam_app_id;
    if (!app_id.empty() && !isolation::is_valid_steam_app_id(app_id)) {
      spdlog::warn("SessionIsolation: steam_app_id '{}' is not a number - starting Steam without a game",
                   loggable(app_id));
      app_id.clear();
    }
    const std::string executable = isolation::find_steam_executable(options.steam_path);
    if (executable.empty()) {
      spdlog::warn("SessionIsolation: Steam executable not found");
      return;
    }
    const std::string target = isolation::steam_target(app_id);
    spdlog::info("SessionIsolation: launching Steam: {} {}", loggable(executable), target);
    steam_pid_ = isolation::start_detached(executable, target);
    if (steam_pid_ > 0) {
      spdlog::info("SessionIsolation: Steam launched successfully (pid={})", steam_pid_);
    } else {
      spdlog::warn("SessionIsolation: could not start Steam");
    }
  }

  X11WindowMinimiser minimiser_;
  X11RestoreChannel restore_channel_;
  pid_t steam_pid_ = -1;
};

}  // namespace

std::unique_ptr<SessionIsolation> SessionIsolation::Create() { return std::make_unique<X11SessionIsolation>(); }

}  // namespace vn
