// Which windows the isolation minimises: a table of windows' facts and the
// first reason each is left alone.
#include <gtest/gtest.h>

#include "isolation/window_filter.h"

namespace vn::isolation {
namespace {

// A visible, titled, unowned top-level window of an ordinary application.
WindowFacts app_window() {
  // The base window passes every check, as the first case shows, so each case changes one fact and
  // the verdict names the check that caught it. Fields left unset keep WindowFacts' defaults.
  WindowFacts window;
  window.visible = true;
  window.class_name = "Chrome_WidgetWin_1";
  window.title = "A page - Browser";
  window.process_name = "chrome.exe";
  return window;
}

// Copies the base window and lets the lambda edit it, so each case states only what differs.
template <typename Change>
WindowFacts app_window_with(Change change) {
  WindowFacts window = app_window();
  change(window);
  return window;
}

TEST(WindowFilter, OnlyTheUsersApplicationWindowsAreMinimised) {
  struct Case {
    const char* name;
    WindowFacts window;
    WindowVerdict verdict;
  };
  // A missing process name does not stop minimising. Class names match whole and ignore case:
  // "PROGMAN" and "shell_secondarytraywnd" are caught, but "Progman2" passes. Process names also
  // ignore case. With 0x00000100 present in both extended-style cases, adding 0x08000000 is what
  // turns the verdict to kToolOrNoActivate.
  const Case cases[] = {
      {"an application window", app_window(), WindowVerdict::kMinimise},
      {"unreadable process name", app_window_with([](WindowFacts& w) { w.process_name.reset(); }),
       WindowVerdict::kMinimise},
      {"hidden", app_window_with([](WindowFacts& w) { w.visible = false; }),
       WindowVerdict::kNotAVisibleTopLevelWindow},
      {"minimised already", app_window_with([](WindowFacts& w) { w.minimised = true; }),
       WindowVerdict::kNotAVisibleTopLevelWindow},
      {"child style", app_window_with([](WindowFacts& w) { w.child_style = true; }),
       WindowVerdict::kNotAVisibleTopLevelWindow},
      {"owned", app_window_with([](WindowFacts& w) { w.has_owner = true; }),
       WindowVerdict::kNotAVisibleTopLevelWindow},
      {"the agent's own", app_window_with([](WindowFacts& w) { w.own_window = true; }), WindowVerdict::kOwnWindow},
      {"a dock or desktop by its type", app_window_with([](WindowFacts& w) { w.shell_window = true; }),
       WindowVerdict::kShellClass},
      {"taskbar", app_window_with([](WindowFacts& w) { w.class_name = "Shell_TrayWnd"; }), WindowVerdict::kShellClass},
      {"second taskbar, other case", app_window_with([](WindowFacts& w) { w.class_name = "shell_secondarytraywnd"; }),
       WindowVerdict::kShellClass},
      {"desktop", app_window_with([](WindowFacts& w) { w.class_name = "PROGMAN"; }), WindowVerdict::kShellClass},
      {"desktop worker", app_window_with([](WindowFacts& w) { w.class_name = "WorkerW"; }),
       WindowVerdict::kShellClass},
      {"core window", app_window_with([](WindowFacts& w) { w.class_name = "Windows.UI.Core.CoreWindow"; }),
       WindowVerdict::kShellClass},
      {"task view", app_window_with([](WindowFacts& w) { w.class_name = "MultitaskingViewFrame"; }),
       WindowVerdict::kShellClass},
      {"a class that only starts like one", app_window_with([](WindowFacts& w) { w.class_name = "Progman2"; }),
       WindowVerdict::kMinimise},
      {"untitled", app_window_with([](WindowFacts& w) { w.title.clear(); }), WindowVerdict::kUntitled},
      {"tool window", app_window_with([](WindowFacts& w) { w.extended_style = 0x00000080; }),
       WindowVerdict::kToolOrNoActivate},
      {"no-activate window", app_window_with([](WindowFacts& w) { w.extended_style = 0x08000000 | 0x00000100; }),
       WindowVerdict::kToolOrNoActivate},
      {"other extended styles", app_window_with([](WindowFacts& w) { w.extended_style = 0x00000100 | 0x00040000; }),
       WindowVerdict::kMinimise},
      {"explorer", app_window_with([](WindowFacts& w) { w.process_name = "Explorer.EXE"; }),
       WindowVerdict::kShellProcess},
      {"search host", app_window_with([](WindowFacts& w) { w.process_name = "SEARCHHOST.EXE"; }),
       WindowVerdict::kShellProcess},
      {"lock screen", app_window_with([](WindowFacts& w) { w.process_name = "lockapp.exe"; }),
       WindowVerdict::kShellProcess},
      // The checks run in order: the first reason is the one given.
      {"hidden shell window", app_window_with([](WindowFacts& w) {
         // Visibility is checked before the class name, so this hidden desktop-class window is
         // reported as not visible.
         w.visible = false;
         w.class_name = "Progman";
       }),
       WindowVerdict::kNotAVisibleTopLevelWindow},
      {"untitled tool window of explorer", app_window_with([](WindowFacts& w) {
         // The title check comes before both the extended-style and process-name checks, so
         // kUntitled wins over the other two facts here.
         w.title.clear();
         w.extended_style = 0x80;
         w.process_name = "explorer.exe";
       }),
       WindowVerdict::kUntitled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Streams to_text of the verdict, so a failure names the verdict rather than printing a
    // number.
    EXPECT_EQ(judge_window(c.window), c.verdict) << to_text(judge_window(c.window));
    // should_minimise must agree with judge_window, true exactly when the verdict is kMinimise.
    EXPECT_EQ(should_minimise(c.window), c.verdict == WindowVerdict::kMinimise);
  }
}

}  // namespace
}  // namespace vn::isolation
