#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The tray icon's menu as data: what it shows for the isolation's state, and
// what a chosen command means. Pure decisions, the same on every platform; the
// Windows tray builds the popup menu from the items and acts on the commands.
namespace vn::isolation {

inline constexpr uint32_t kShowSteamCommand = 39998;
inline constexpr uint32_t kRestoreAllCommand = 39999;
inline constexpr uint32_t kRestoreWindowCommandBase = 40000;  // + the window's index

struct TrayMenuItem {
  enum class Kind { kTitle, kSeparator, kCommand, kPlaceholder };
  Kind kind = Kind::kCommand;
  uint32_t command = 0;  // kCommand only
  std::string text;      // UTF-8; empty for a separator
  bool enabled = true;   // the title and the placeholder are disabled and greyed

  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayMenuState {
  // Steam was launched (or its process is known), or the session asked for it.
  bool steam_offered = false;
  // The windows the isolation minimised, in order: each one's title while it
  // still exists, empty once it is gone.
  std::vector<std::optional<std::string>> minimised_windows;
};

// "Vantor Agent" (disabled) and a separator; "Show Steam" and a separator when
// Steam is offered; "Restore: <title>" for each window that still exists; then
// a separator and "Restore All Windows" when there was one, or a disabled
// "(no minimized windows)" when the menu has neither Steam nor windows.
std::vector<TrayMenuItem> build_tray_menu(const TrayMenuState& state);

struct TrayCommand {
  enum class Kind { kShowSteam, kRestoreAll, kRestoreWindow, kNone };
  Kind kind = Kind::kNone;
  size_t window_index = 0;  // kRestoreWindow only

  bool operator==(const TrayCommand&) const = default;
};

// What `command` asks for, given how many windows the isolation minimised;
// kNone for an unknown command or a stale index.
TrayCommand decode_tray_command(uint32_t command, size_t minimised_windows);

}  // namespace vn::isolation
