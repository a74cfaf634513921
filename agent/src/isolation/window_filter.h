#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Which top-level windows the desktop isolation minimises: the user's
// application windows, never the shell's own, tool windows, owned windows or
// windows without a title. Pure decisions on a window's facts, the same on
// every platform; the platform code gathers the facts.
namespace vn::isolation {

// WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE: windows that never take the foreground.
inline constexpr uint32_t kToolOrNoActivateStyles = 0x08000080;

struct WindowFacts {
  bool own_window = false;  // the agent's own (its tray, say)
  bool visible = false;
  bool minimised = false;
  bool child_style = false;  // WS_CHILD
  bool has_owner = false;
  std::string class_name;    // as read, up to 128 characters
  // A window the platform knows to be the shell's (X11: a dock or desktop
  // window type), whatever its class.
  bool shell_window = false;
  std::string title;         // UTF-8
  uint32_t extended_style = 0;
  // The file name of the window's process image ("chrome.exe"); empty when it
  // could not be read (such a window is minimised).
  std::optional<std::string> process_name;
};

// The first reason a window is left alone, in the order the checks run, or
// kMinimise.
enum class WindowVerdict {
  kMinimise,
  kOwnWindow,
  kNotAVisibleTopLevelWindow,  // hidden, minimised already, a child or owned
  kShellClass,                 // the taskbar, the desktop and the shell's overlays
  kUntitled,
  kToolOrNoActivate,
  kShellProcess,               // explorer.exe and the shell's hosts
};

WindowVerdict judge_window(const WindowFacts& window);
inline bool should_minimise(const WindowFacts& window) { return judge_window(window) == WindowVerdict::kMinimise; }

const char* to_text(WindowVerdict verdict);

// True when `class_name` is one of the shell's window classes, or
// `process_name` one of the shell's processes (both without regard to case).
bool is_shell_class(const std::string& class_name);
bool is_shell_process(const std::string& process_name);

}  // namespace vn::isolation
