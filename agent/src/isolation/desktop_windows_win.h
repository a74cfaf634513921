#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "isolation/window_filter.h"

// The Win32 side of the window decisions: a window's facts for the filter,
// its title, the shell's own windows and the shell process.
namespace vn::isolation {

// Visibility, styles, owner, class (up to 128 characters), title, extended
// style and the file name of its process image (empty when unreadable).
WindowFacts facts_of(HWND window);
// The title, up to 128 characters, in UTF-8.
std::string title_of(HWND window);

// The top-level windows `filter` takes, in enumeration order (which never stops early).
std::vector<HWND> collect_windows_to_minimise();

// Shows the taskbars ("Shell_TrayWnd" and every "Shell_SecondaryTrayWnd")
// and the desktop ("Progman" and every "WorkerW") with `show` (SW_HIDE,
// SW_SHOW). Missing windows are skipped.
void show_shell_windows(int show);

// Whether a process named explorer.exe runs (case-insensitive).
bool explorer_running();

// The file name of `process`'s image, or empty when it cannot be read.
std::string process_image_name(DWORD process_id);

}  // namespace vn::isolation
