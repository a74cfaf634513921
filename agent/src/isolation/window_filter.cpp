/*
 * Decides, from one window's facts, whether the isolation minimises it. The reasons to leave a
 * window alone are checked in a fixed order, and the first one that applies is returned. Class and
 * process names are compared against fixed lists without regard to case.
 */
#include "isolation/window_filter.h"

#include <array>
#include <string_view>

#include "core/base/ascii_text.h"

namespace vn::isolation {
namespace {

constexpr std::array<std::string_view, 9> kShellClasses = {
    "Shell_TrayWnd",
    "Shell_SecondaryTrayWnd",
    "Progman",
    "WorkerW",
    "Windows.UI.Core.CoreWindow",
    "XamlExplorerHostIslandWindow",
    "TopLevelWindowForOverflowXamlIsland",
    "NotifyIconOverflowWindow",
    "MultitaskingViewFrame",
};

constexpr std::array<std::string_view, 7> kShellProcesses = {
    "explorer.exe",   "shellexperiencehost.exe", "startmenuexperiencehost.exe", "searchhost.exe",
    "textinputhost.exe", "widgets.exe",           "lockapp.exe",
};

template <size_t N>
bool contains_ignoring_case(const std::array<std::string_view, N>& names, const std::string& name) {
  for (const std::string_view candidate : names) {
    if (equal_ignoring_case(candidate, name)) return true;
  }
  return false;
}

}  // namespace

bool is_shell_class(const std::string& class_name) { return contains_ignoring_case(kShellClasses, class_name); }
bool is_shell_process(const std::string& process_name) { return contains_ignoring_case(kShellProcesses, process_name); }

WindowVerdict judge_window(const WindowFacts& window) {
  // The agent's own windows are excluded first, whatever else is true of them.
  if (window.own_window) return WindowVerdict::kOwnWindow;
  // Hidden, already minimised, child and owned windows are rejected before any name is looked at.
  if (!window.visible || window.minimised || window.child_style || window.has_owner) {
    return WindowVerdict::kNotAVisibleTopLevelWindow;
  }
  // The class check comes before the title check, so an untitled taskbar is reported as a shell
  // class rather than as untitled.
  if (window.shell_window || is_shell_class(window.class_name)) return WindowVerdict::kShellClass;
  if (window.title.empty()) return WindowVerdict::kUntitled;
  if ((window.extended_style & kToolOrNoActivateStyles) != 0) return WindowVerdict::kToolOrNoActivate;
  // A missing process name does not exclude a window; a titled window whose process could not be
  // read reaches kMinimise.
  if (window.process_name && is_shell_process(*window.process_name)) return WindowVerdict::kShellProcess;
  return WindowVerdict::kMinimise;
}

const char* to_text(WindowVerdict verdict) {
  switch (verdict) {
    case WindowVerdict::kMinimise: return "minimise";
    case WindowVerdict::kOwnWindow: return "the agent's own window";
    case WindowVerdict::kNotAVisibleTopLevelWindow: return "not a visible top-level window";
    case WindowVerdict::kShellClass: return "a shell window class";
    case WindowVerdict::kUntitled: return "untitled";
    case WindowVerdict::kToolOrNoActivate: return "a tool or no-activate window";
    case WindowVerdict::kShellProcess: return "a shell process";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

}  // namespace vn::isolation
