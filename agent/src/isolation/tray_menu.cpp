/*
 * Builds the tray menu items from the isolation's state and maps a chosen identifier back to an
 * action. Each window item's identifier is kRestoreWindowCommandBase plus its index in the state
 * list, which decode_tray_command reverses.
 */
#include "isolation/tray_menu.h"

namespace vn::isolation {
namespace {

TrayMenuItem separator() { return {TrayMenuItem::Kind::kSeparator, 0, {}, true}; }

}  // namespace

std::vector<TrayMenuItem> build_tray_menu(const TrayMenuState& state) {
  std::vector<TrayMenuItem> items;
  items.push_back({TrayMenuItem::Kind::kTitle, 0, "Vantor Agent", false});
  items.push_back(separator());
  if (state.steam_offered) {
    items.push_back({TrayMenuItem::Kind::kCommand, kShowSteamCommand, "Show Steam", true});
    items.push_back(separator());
  }
  bool any_window = false;
  for (size_t i = 0; i < state.minimised_windows.size(); ++i) {
    // A closed window gets no item but keeps its index, so identifiers stay aligned; with windows
    // A, closed, C, the items use offsets 0 and 2.
    if (!state.minimised_windows[i]) continue;
    items.push_back({TrayMenuItem::Kind::kCommand, kRestoreWindowCommandBase + static_cast<uint32_t>(i),
                     "Restore: " + *state.minimised_windows[i], true});
    any_window = true;
  }
  if (any_window) {
    items.push_back(separator());
    items.push_back({TrayMenuItem::Kind::kCommand, kRestoreAllCommand, "Restore All Windows", true});
  } else if (!state.steam_offered) {
    items.push_back({TrayMenuItem::Kind::kPlaceholder, 0, "(no minimized windows)", false});
  }
  return items;
}

TrayCommand decode_tray_command(uint32_t command, size_t minimised_windows) {
  if (command == kShowSteamCommand) return {TrayCommand::Kind::kShowSteam, 0};
  if (command == kRestoreAllCommand) return {TrayCommand::Kind::kRestoreAll, 0};
  // The lower bound is checked before subtracting, so the unsigned difference cannot wrap;
  // kRestoreWindowCommandBase + 2 with two windows gives kNone.
  if (command >= kRestoreWindowCommandBase && command - kRestoreWindowCommandBase < minimised_windows) {
    return {TrayCommand::Kind::kRestoreWindow, command - kRestoreWindowCommandBase};
  }
  return {};
}

}  // namespace vn::isolation
