// The Windows session isolation against windows of this test (under Wine,
// inside Xvfb): the application windows are minimised and the shell's hidden,
// tool, owned and untitled windows left alone; the end restores exactly the
// minimised windows that still exist and shows the shell again; the tray
// window's commands restore windows; the hook swallows the Windows keys; a
// stub Steam starts with the game's URL through steam_path and the registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "isolation/session_isolation.h"
#include "isolation/windows_key_hook_win.h"
#include "support/input_window_win.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vn {
namespace {

namespace fs = std::filesystem;

void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Pumps this thread's messages until `done` holds; false after about 5 s.
bool pumped_until(const std::function<bool()>& done) {
  for (int step = 0; step < 500; ++step) {
    pump();
    if (done()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return done();
}

// A shown top-level window of `class_name` (registered on first use).
HWND make_window(const wchar_t* class_name, const wchar_t* title, DWORD ex_style = 0, HWND owner = nullptr) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name;
  RegisterClassW(&wc);  // fails harmlessly when registered already
  HWND window = CreateWindowExW(ex_style, class_name, title, WS_OVERLAPPEDWINDOW, 20, 20, 200, 120, owner, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  pump();
  return window;
}

// A fake taskbar and desktop on a thread of their own that answers their
// messages, as the shell's do (Shell_NotifyIconW sends the taskbar a message
// and waits for the answer).
class FakeShell {
 public:
  FakeShell() {
    thread_ = std::thread([this] {
      taskbar_ = make_window(L"Shell_TrayWnd", L"fake taskbar");
      desktop_ = make_window(L"Progman", L"Program Manager");
      thread_id_ = GetCurrentThreadId();
      ready_.set_value();
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      DestroyWindow(taskbar_);
      DestroyWindow(desktop_);
    });
    ready_.get_future().wait();
  }
  ~FakeShell() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND taskbar() const { return taskbar_; }
  HWND desktop() const { return desktop_; }

 private:
  std::thread thread_;
  std::promise<void> ready_;
  DWORD thread_id_ = 0;
  HWND taskbar_ = nullptr;
  HWND desktop_ = nullptr;
};

class WinSessionIsolationTest : public testing::Test {
 protected:
  bool logged(const std::string& level, const std::string& text) const { return log_.contains(level + ": " + text); }
  test::LogCapture log_;
};

TEST_F(WinSessionIsolationTest, MinimisesTheApplicationWindowsAndPutsBackExactlyThose) {
  HWND editor = make_window(L"vn_isolation_test", L"Editor");
  HWND mail = make_window(L"vn_isolation_test", L"Mail");
  HWND tool = make_window(L"vn_isolation_test", L"Palette", WS_EX_TOOLWINDOW);
  HWND owned = make_window(L"vn_isolation_test", L"Save as", 0, editor);
  HWND untitled = make_window(L"vn_isolation_test", L"");
  const FakeShell shell;
  HWND taskbar = shell.taskbar();
  HWND desktop = shell.desktop();
  ASSERT_TRUE(editor && mail && tool && owned && untitled && taskbar && desktop);

  auto isolation = SessionIsolation::Create();
  ASSERT_NE(isolation, nullptr);
  isolation->begin({.hide_desktop = true, .launch_steam = false, .steam_app_id = "", .steam_path = ""});
  pump();
  EXPECT_TRUE(IsIconic(editor));
  EXPECT_TRUE(IsIconic(mail));
  for (HWND left_alone : {tool, owned, untitled}) EXPECT_FALSE(IsIconic(left_alone));
  EXPECT_FALSE(IsWindowVisible(taskbar));
  EXPECT_FALSE(IsWindowVisible(desktop));
  EXPECT_TRUE(logged("info", "SessionIsolation: desktop shell hidden")) << log_.dump();
  EXPECT_TRUE(logged("info", "SessionIsolation: tray thread started")) << log_.dump();

  // The tray window's commands: a stale index does nothing, one window comes back.
  HWND tray = nullptr;
  ASSERT_TRUE(pumped_until([&] { return (tray = FindWindowW(L"VN_AgentTrayWindow", L"VN Agent Tray")) != nullptr; }));
  SendMessageW(tray, WM_COMMAND, 40099, 0);
  SendMessageW(tray, WM_COMMAND, 40000, 0);  // the first window of the enumeration (z-order)
  EXPECT_TRUE(pumped_until([&] { return !IsIconic(editor) || !IsIconic(mail); }));
  pump();
  EXPECT_NE(IsIconic(editor), IsIconic(mail)) << "exactly one window comes back";
  EXPECT_TRUE(logged("info", "SessionIsolation: tray -> restored window #0")) << log_.dump();
  EXPECT_FALSE(logged("info", "SessionIsolation: tray -> restored window #99")) << log_.dump();
  ShowWindow(IsIconic(editor) ? mail : editor, SW_MINIMIZE);

  DestroyWindow(mail);  // closed during the session: skipped at the end
  EXPECT_TRUE(isolation->restore_once());
  EXPECT_TRUE(pumped_until([&] { return !IsIconic(editor); }));
  EXPECT_TRUE(IsWindowVisible(taskbar));
  EXPECT_TRUE(IsWindowVisible(desktop));
  for (const char* line : {"SessionIsolation: tray icon created — right-click to manage windows",
                           "SessionIsolation: tray icon destroyed", "SessionIsolation: keyboard hook removed",
                           "SessionIsolation: restored 1 windows", "SessionIsolation: desktop shell restored"}) {
    EXPECT_TRUE(logged("info", line)) << line << "\n" << log_.dump();
  }
  EXPECT_EQ(FindWindowW(L"VN_AgentTrayWindow", L"VN Agent Tray"), nullptr);
  // The windows go with the process: under Wine without a window manager each
  // destruction of a window that was active waits two seconds for an answer.
}

// The crash handler's restore: the windows come back, the shell is not shown
// (no ShowWindow in a crash handler), and the threads are waited for briefly.
TEST_F(WinSessionIsolationTest, TheCrashPathRestoresTheWindowsButLeavesTheShell) {
  HWND game = make_window(L"vn_isolation_test", L"Game");
  const FakeShell shell;
  auto isolation = SessionIsolation::Create();
  isolation->begin({.hide_desktop = true, .launch_steam = false, .steam_app_id = "", .steam_path = ""});
  pump();
  ASSERT_TRUE(IsIconic(game));
  ASSERT_FALSE(IsWindowVisible(shell.taskbar()));

  isolation->mark_crashed();
  EXPECT_TRUE(isolation->restore_once());
  EXPECT_TRUE(pumped_until([&] { return !IsIconic(game); }));
  EXPECT_FALSE(IsWindowVisible(shell.taskbar()));
  EXPECT_TRUE(logged("warning", "SessionIsolation: skipping ShowWindow in crash-handler context")) << log_.dump();
  EXPECT_FALSE(logged("info", "SessionIsolation: desktop shell restored")) << log_.dump();
  ShowWindow(game, SW_MINIMIZE);  // out of the way of the next tests
}

TEST_F(WinSessionIsolationTest, WithoutHideDesktopNothingChanges) {
  HWND editor = make_window(L"vn_isolation_test", L"Editor");
  auto isolation = SessionIsolation::Create();
  isolation->begin({.hide_desktop = false, .launch_steam = false, .steam_app_id = "", .steam_path = ""});
  pump();
  EXPECT_FALSE(IsIconic(editor));
  EXPECT_EQ(FindWindowW(L"VN_AgentTrayWindow", L"VN Agent Tray"), nullptr);
  EXPECT_FALSE(logged("info", "SessionIsolation: low-level keyboard hook installed (Windows key blocked)"));
  isolation->restore_once();
  ShowWindow(editor, SW_MINIMIZE);  // out of the way of the next tests
}

TEST_F(WinSessionIsolationTest, TheHookSwallowsTheWindowsKeysOnly) {
  for (const DWORD key : {DWORD{VK_LWIN}, DWORD{VK_RWIN}, DWORD{'A'}, DWORD{VK_MENU}}) {
    for (const WPARAM message : {WPARAM{WM_KEYDOWN}, WPARAM{WM_KEYUP}}) {
      KBDLLHOOKSTRUCT event{};
      event.vkCode = key;
      const LRESULT result = isolation::WindowsKeyHook::procedure(HC_ACTION, message, reinterpret_cast<LPARAM>(&event));
      EXPECT_EQ(result != 0, key == VK_LWIN || key == VK_RWIN) << key << " " << message;
    }
  }
}

// The installed hook against SendInput: the Windows key never reaches the
// focused window, other keys do. (Wine 8 runs low-level hooks for injected
// input too, so this runs under Wine.)
TEST_F(WinSessionIsolationTest, WhileTheHookIsInstalledTheWindowsKeyDoesNotArrive) {
  test::InputWindow window(RECT{300, 200, 500, 350});
  ASSERT_TRUE(window.ok());
  window.prepare();
  if (!window.focused()) GTEST_SKIP() << "the test window did not get the foreground and the keyboard focus";
  isolation::WindowsKeyHook hook;
  hook.start();
  ASSERT_TRUE(pumped_until([&] {
    return logged("info", "SessionIsolation: low-level keyboard hook installed (Windows key blocked)");
  })) << log_.dump();
  const auto press = [](WORD key) {
    INPUT inputs[2] = {};
    for (INPUT& input : inputs) {
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = key;
    }
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof(INPUT));
  };
  press(VK_LWIN);
  press(VK_RWIN);
  press('A');
  ASSERT_TRUE(window.wait_for_key(false, 'A'));
  EXPECT_EQ(window.find_key(true, VK_LWIN), nullptr);
  EXPECT_EQ(window.find_key(false, VK_LWIN), nullptr);
  EXPECT_EQ(window.find_key(true, VK_RWIN), nullptr);
  EXPECT_NE(window.find_key(true, 'A'), nullptr);
  EXPECT_TRUE(hook.stop(5000));
}

TEST_F(WinSessionIsolationTest, SteamStartsWithTheGamesUrl) {
  const test::TempDir folder;
  const fs::path out = folder.path() / "steam-args.txt";
  SetEnvironmentVariableW(L"VN_STEAM_STUB_OUT", out.wstring().c_str());
  const auto read_args = [&] {
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  // Through steam_path (ShellExecuteExW cannot open the URL here, so this is
  // also the CreateProcessW fallback), and through the registry's value.
  auto isolation = SessionIsolation::Create();
  isolation->begin({.hide_desktop = false, .launch_steam = true, .steam_app_id = "570", .steam_path = VN_STEAM_STUB_EXE});
  ASSERT_TRUE(pumped_until([&] { return read_args().find("steam://rungameid/570") != std::string::npos; }))
      << log_.dump();
  EXPECT_TRUE(log_.contains("SessionIsolation: Steam launched successfully (pid=")) << log_.dump();
  isolation->restore_once();

  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  wchar_t existing[MAX_PATH] = {};
  DWORD bytes = sizeof(existing);
  if (RegQueryValueExW(key, L"SteamExe", nullptr, nullptr, reinterpret_cast<BYTE*>(existing), &bytes) == ERROR_SUCCESS) {
    RegCloseKey(key);
    GTEST_SKIP() << "this machine has a Steam of its own in the registry; the registry case leaves it alone";
  }
  const std::wstring stub = fs::path(VN_STEAM_STUB_EXE).wstring();
  RegSetValueExW(key, L"SteamExe", 0, REG_SZ, reinterpret_cast<const BYTE*>(stub.c_str()),
                 static_cast<DWORD>((stub.size() + 1) * sizeof(wchar_t)));
  fs::remove(out);
  auto from_registry = SessionIsolation::Create();
  from_registry->begin({.hide_desktop = false, .launch_steam = true, .steam_app_id = "", .steam_path = ""});
  EXPECT_TRUE(pumped_until([&] { return fs::exists(out) && !read_args().empty(); })) << log_.dump();
  EXPECT_EQ(read_args().find("steam://"), std::string::npos) << read_args();
  RegDeleteValueW(key, L"SteamExe");
  RegCloseKey(key);
  from_registry->restore_once();
}

}  // namespace
}  // namespace vn
