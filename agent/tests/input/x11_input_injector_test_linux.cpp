// The XTest injector against a private Xvfb server: the test watches through a
// connection of its own (a focused window for key and button events, the
// pointer and keymap queries for the state) while the injector injects.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/crash_handler.h"
#include "core/base/crash_restore.h"
#include "input/input_injector.h"
#include "support/log_capture.h"
#include "support/x_event_window_linux.h"
#include "support/xvfb_linux.h"

namespace vn {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::XEventWindow;
using test::XvfbServer;
using Kind = XEventWindow::Kind;

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kCentreX = kScreenWidth / 2;
constexpr int kCentreY = kScreenHeight / 2;
constexpr auto kEventWait = 3s;
// How long without an event counts as "no more events".
constexpr auto kQuietWait = 300ms;

// Virtual keys used below.
constexpr uint16_t kVkA = 0x41;
constexpr uint16_t kVkReturn = 0x0D;
constexpr uint16_t kVkControl = 0x11;
constexpr uint16_t kVkLeftControl = 0xA2;
constexpr uint16_t kVkShift = 0x10;
constexpr uint16_t kVkUnmapped = 0xFF;

// Exit codes of a forked child that failed before its crash.
constexpr int kChildNoInjector = 20;
constexpr int kChildNotHeld = 21;
constexpr int kChildNoCrash = 22;

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

InjectedInput key_down(uint16_t virtual_key, uint32_t flags = 0) {
  return InjectedInput::key(virtual_key, 0, flags);
}
InjectedInput key_up(uint16_t virtual_key, uint32_t flags = 0) {
  return InjectedInput::key(virtual_key, 0, flags | kKeyUp);
}
InjectedInput mouse_flags(uint32_t flags) {
  return InjectedInput::mouse(0, 0, 0, flags);
}
InjectedInput wheel(int32_t delta) {
  return InjectedInput::mouse(0, 0, delta, kMouseWheel);
}

size_t inject_one(InputInjector& injector, const InjectedInput& input) {
  return injector.inject({&input, 1});
}

std::pair<int, int> pointer_of(const XEventWindow& watch) {
  std::pair<int, int> at;
  watch.pointer(&at.first, &at.second);
  return at;
}
bool any_key_down(const XEventWindow& watch) { return !watch.keys_down().empty(); }
bool any_button_down(const XEventWindow& watch) { return watch.pointer_buttons() != 0; }

class X11InputInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::XvfbOptions options;
    options.width = kScreenWidth;
    options.height = kScreenHeight;
    ASSERT_TRUE(server_.start(options)) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    env_.emplace("DISPLAY", server_.display_name().c_str());
    // A focused window over the whole screen, the pointer at its centre.
    ASSERT_TRUE(watch_.open(server_.display_name()));
    watch_.warp_pointer(kCentreX, kCentreY);
    ASSERT_FALSE(any_key_down(watch_));
    ASSERT_FALSE(any_button_down(watch_));
  }

  std::unique_ptr<InputInjector> create_injector() {
    auto injector = InputInjector::Create();
    EXPECT_NE(injector, nullptr);
    return injector;
  }

  // A forked child makes an injector, presses `A` and the left button through
  // it, waits until the server has them down, then (with the injector as the
  // active input when `active`) crashes with SIGSEGV under the crash handler.
  // Returns the child's wait status.
  int run_crashing_child(bool active) {
    const pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed: " << std::strerror(errno);
      return 0;
    }
    if (pid == 0) {
      // Only the child's own connections: the parent's stays untouched.
      auto injector = InputInjector::Create();
      if (injector == nullptr) _exit(kChildNoInjector);
      const InjectedInput presses[] = {key_down(kVkA), mouse_flags(kMouseLeftDown)};
      injector->inject(presses);
      XEventWindow child_watch;
      if (!child_watch.open(server_.display_name())) _exit(kChildNotHeld);
      const unsigned a = child_watch.keycode(XK_a);
      if (!wait_for([&] {
            return child_watch.key_is_down(a) && (child_watch.pointer_buttons() & XEventWindow::kLeftButton) != 0;
          })) {
        _exit(kChildNotHeld);
      }
      if (active) set_active_input(injector.get());
      install_crash_handler();
      raise(SIGSEGV);
      _exit(kChildNoCrash);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the crashing child hung";
        return status;
      }
      std::this_thread::sleep_for(20ms);
    }
    return status;
  }

  // Declared in the order they must be torn down backwards: server last.
  XvfbServer server_;
  std::optional<ScopedEnv> env_;
  XEventWindow watch_;
};

TEST_F(X11InputInjectorTest, CreateNeedsADisplay) {
  test::LogCapture log;
  {
    ScopedEnv unset("DISPLAY", nullptr);
    EXPECT_EQ(InputInjector::Create(), nullptr);
  }
  {
    ScopedEnv nowhere("DISPLAY", ":4242");  // nothing listens there
    EXPECT_EQ(InputInjector::Create(), nullptr);
  }
  EXPECT_TRUE(log.contains("error: InputReceiver: cannot open display :4242 for input injection")) << log.dump();

  auto injector = InputInjector::Create();
  ASSERT_NE(injector, nullptr);
  EXPECT_TRUE(log.contains("info: InputReceiver: injecting with XTest on display " + server_.display_name()))
      << log.dump();
}

TEST(X11InputInjector, CreateNeedsXTest) {
  XvfbServer server;
  test::XvfbOptions options;
  options.extra_args = {"-extension", "XTEST"};
  ASSERT_TRUE(server.start(options)) << "Xvfb did not start (scripts/install-deps.sh installs it)";
  ScopedEnv env("DISPLAY", server.display_name().c_str());
  test::LogCapture log;
  EXPECT_EQ(InputInjector::Create(), nullptr);
  EXPECT_TRUE(log.contains("error: InputReceiver: the X server of display " + server.display_name() +
                           " has no XTEST extension"))
      << log.dump();
}

TEST_F(X11InputInjectorTest, RelativeMotionMovesThePointer) {
  auto injector = create_injector();
  ASSERT_NE(injector, nullptr);
  watch_.warp_pointer(100, 100);

  EXPECT_EQ(inject_one(*injector, InjectedInput::mouse(30, 20, 0, kMouseMove | kMouseMoveNoCoalesce)), 1u);
  EXPECT_TRUE(wait_for([&] { return pointer_of(watch_) == std::pair{130, 120}; }))
      << "pointer at " << pointer_of(watch_).first << "," << pointer_of(watch_).second;

  const InjectedInput moves[] = {InjectedInput::mouse(-50, 5, 0, kMouseMove),
                                 InjectedInput::mouse(-3, -40, 0, kMouseMove)};
  EXPECT_EQ(injector->inject(moves), 2u);
  EXPECT_TRUE(wait_for([&] { return pointer_of(watch_) == std::pair{77, 85}; }))
      << "pointer at " << pointer_of(watch_).first << "," << pointer_of(watch_).second;

  // Without the move flag, dx and dy are not motion.
  EXPECT_EQ(inject_one(*injector, InjectedInput::mouse(200, 200, 0, 0)), 1u);
  std::this_thread::sleep_for(kQuietWait);
  EXPECT_EQ(pointer_of(watch_).first, 77);
  EXPECT_EQ(pointer_of(watch_).second, 85);
}

TEST_F(X11InputInjectorTest, KeysReachTheFocusedWindow) {
  auto injector = create_injector();
  ASSERT_NE(injector, nullptr);

  struct Case {
    uint16_t virtual_key;
    uint32_t flags;
    unsigned long keysym;
    const char* what;
  };
  const Case cases[] = {
      {kVkA, 0, XK_a, "a"},
      {kVkReturn, 0, XK_Return, "Return"},
      {kVkReturn, kKeyExtended, XK_KP_Enter, "KP_Enter"},
      {kVkControl, 0, XK_Control_L, "Control_L"},
      {kVkControl, kKeyExtended, XK_Control_R, "Control_R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned expected = watch_.keycode(c.keysym);
    ASSERT_NE(expected, 0u);
    EXPECT_EQ(inject_one(*injector, key_down(c.virtual_key, c.flags | kKeyScanCode)), 1u);
    auto press = watch_.next_input_event(kEventWait);
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->kind, Kind::key_press);
    EXPECT_EQ(press->detail, expected);
    EXPECT_TRUE(watch_.key_is_down(expected));

    EXPECT_EQ(inject_one(*injector, key_up(c.virtual_key, c.flags | kKeyScanCode)), 1u);
    auto release = watch_.next_input_event(kEventWait);
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->kind, Kind::key_release);
    EXPECT_EQ(release->detail, expected);
    EXPECT_TRUE(wait_for([&] { return !watch_.key_is_down(expected); }));
  }
  EXPECT_FALSE(any_key_down(watch_));
}

TEST_F(X11InputInjectorTest, UnmappedKeysAreSkippedAndLoggedOnce) {
  test::LogCapture log;
  auto injector = create_injector();
  ASSERT_NE(injector, nullptr);

  const InjectedInput batch[] = {key_down(kVkUnmapped), key_down(kVkA), key_up(kVkUnmapped), key_up(kVkA)};
  EXPECT_EQ(injector->inject(batch), 2u);
  EXPECT_EQ(inject_one(*injector, key_down(kVkUnmapped)), 0u);

  const auto events = watch_.take_input_events_until_quiet(kQuietWait);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::key_press);
  EXPECT_EQ(events[1].kind, Kind::key_release);
  EXPECT_EQ(events[0].detail, watch_.keycode(XK_a));

  size_t lines = 0;
  for (const auto& line : log.lines()) {
    if (line == "debug: InputReceiver: no X key for virtual key 0xFF") ++lines;
  }
  EXPECT_EQ(lines, 1u) << log.dump();
}

TEST_F(X11InputInjectorTest, ButtonsReachTheWindowAfterTheMotion) {
  auto injector = create_injector();
  ASSERT_NE(injector, nullptr);

  // Motion and a press in one record: the press lands where the motion went.
  EXPECT_EQ(inject_one(*injector, InjectedInput::mouse(10, -20, 0, kMouseMove | kMouseLeftDown)), 1u);
  auto press = watch_.next_input_event(kEventWait);
  ASSERT_TRUE(press.has_value());
  EXPECT_EQ(press->kind, Kind::button_press);
  EXPECT_EQ(press->detail, 1u);
  EXPECT_EQ(press->root_x, kCentreX + 10);
  EXPECT_EQ(press->root_y, kCentreY - 20);
  EXPECT_TRUE(wait_for([&] { return (watch_.pointer_buttons() & XEventWindow::kLeftButton) != 0; }));

  EXPECT_EQ(inject_one(*injector, mouse_flags(kMouseLeftUp)), 1u);
  auto release = watch_.next_input_event(kEventWait);
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->kind, Kind::button_release);
  EXPECT_EQ(release->detail, 1u);

  // Right then middle, each down and up in one record.
  const InjectedInput clicks[] = {mouse_flags(kMouseRightDown | kMouseRightUp),
                                  mouse_flags(kMouseMiddleDown | kMouseMiddleUp)};
  EXPECT_EQ(injector->inject(clicks), 2u);
  const auto events = watch_.take_input_events_until_quiet(kQuietWait);
  ASSERT_EQ(events.size(), 4u);
  const std::pair<Kind, unsigned> expected[] = {
      {Kind::button_press, 3u}, {Kind::button_release, 3u}, {Kind::button_press, 2u}, {Kind::button_release, 2u}};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, expected[i].first) << i;
    EXPECT_EQ(events[i].detail, expected[i].second) << i;
  }
  EXPECT_FALSE(any_button_down(watch_));
}

TEST_F(X11InputInjectorTest, WheelAddsUpPartialDeltas) {
  auto injector = create_injector();
  ASSERT_NE(injector, nullptr);

  // Counts the presses of buttons 4 and 5 until the events stop.
  const auto wheel_presses = [&] {
    std::pair<int, int> presses{0, 0};
    for (const XEventWindow::Event& event : watch_.take_input_events_until_quiet(kQuietWait)) {
      if (event.kind != Kind::button_press) continue;
      if (event.detail == 4) ++presses.first;
      if (event.detail == 5) ++presses.second;
    }
    return presses;
  };

  // A high-resolution wheel: 7 x 15 is short of a notch, the 8th makes one.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(inject_one(*injector, wheel(15)), 1u);
  EXPECT_EQ(wheel_presses(), std::make_pair(0, 0));
  EXPECT_EQ(inject_one(*injector, wheel(15)), 1u);
  EXPECT_EQ(wheel_presses(), std::make_pair(1, 0));

  // Towards the user: button 5; two notches at once click twice.
  EXPECT_EQ(inject_one(*injector, wheel(-240)), 1u);
  EXPECT_EQ(wheel_presses(), std::make_pair(0, 2));

  // Turning back drops what was left of the other direction.
  EXPECT_EQ(inject_one(*injector, wheel(60)), 1u);
  EXPECT_EQ(inject_one(*injector, wheel(-60)), 1u);
  EXPECT_EQ(wheel_presses(), std::make_pair(0, 0));
  EXPECT_EQ(inject_one(*injector, wheel(-60)), 1u);
  EXPECT_EQ(wheel_presses(), std::make_pair(0, 1));

  // A notch and a half, then the other half.
  EXPECT_EQ(inject_one(*injector, wheel(180)), 1u);
  EXPECT_EQ(wheel_presses(), std::make_pair(1, 0));
  EXPECT_EQ(inject_one(*injector, wheel(60)), 1u);
  EXPECT_EQ(wheel_presses(), std::make_pair(1, 0));
  EXPECT_FALSE(any_button_down(watch_));
}

TEST_F(X11InputInjectorTest, RestoreReleasesHeldKeysAndButtons) {
  auto injector = create_injector();
  ASSERT_NE(injector, nullptr);
  const unsigned a = watch_.keycode(XK_a);
  const unsigned left_control = watch_.keycode(XK_Control_L);
  const unsigned right_shift = watch_.keycode(XK_Shift_R);

  const InjectedInput presses[] = {key_down(kVkA), key_down(kVkLeftControl), key_down(kVkShift, kKeyExtended),
                                   mouse_flags(kMouseLeftDown | kMouseRightDown)};
  EXPECT_EQ(injector->inject(presses), 4u);
  // No wait: the restore itself must come after the presses.
  EXPECT_TRUE(injector->restore_once());

  EXPECT_TRUE(wait_for([&] { return !any_key_down(watch_) && !any_button_down(watch_); }))
      << "a down " << watch_.key_is_down(a) << ", left Ctrl down " << watch_.key_is_down(left_control)
      << ", right Shift down " << watch_.key_is_down(right_shift) << ", pointer buttons "
      << watch_.pointer_buttons();
  // It held them before the restore, and the restore happens once.
  EXPECT_FALSE(injector->restore_once());

  // The injector still injects afterwards.
  EXPECT_EQ(inject_one(*injector, key_down(kVkA)), 1u);
  EXPECT_TRUE(wait_for([&] { return watch_.key_is_down(a); }));
  EXPECT_EQ(inject_one(*injector, key_up(kVkA)), 1u);
  EXPECT_TRUE(wait_for([&] { return !watch_.key_is_down(a); }));
}

TEST_F(X11InputInjectorTest, HeldInputGoesWithTheInjector) {
  auto injector = create_injector();
  ASSERT_NE(injector, nullptr);
  const InjectedInput presses[] = {key_down(kVkA), mouse_flags(kMouseMiddleDown)};
  EXPECT_EQ(injector->inject(presses), 2u);
  const unsigned a = watch_.keycode(XK_a);
  ASSERT_TRUE(wait_for(
      [&] { return watch_.key_is_down(a) && (watch_.pointer_buttons() & XEventWindow::kMiddleButton) != 0; }));
  injector.reset();
  EXPECT_TRUE(wait_for([&] { return !any_key_down(watch_) && !any_button_down(watch_); }));
}

TEST_F(X11InputInjectorTest, ACrashReleasesHeldKeysAndButtons) {
  const int status = run_crashing_child(true);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const unsigned a = watch_.keycode(XK_a);
  EXPECT_TRUE(wait_for([&] { return !any_key_down(watch_) && !any_button_down(watch_); }))
      << "a down " << watch_.key_is_down(a) << ", pointer buttons " << watch_.pointer_buttons();
}

// The check above means something: without the crash restore, the server
// keeps the key and the button of a client that died holding them.
TEST_F(X11InputInjectorTest, WithoutTheActiveInputACrashLeavesThemHeld) {
  const int status = run_crashing_child(false);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::this_thread::sleep_for(kQuietWait);
  EXPECT_TRUE(watch_.key_is_down(watch_.keycode(XK_a)));
  EXPECT_NE(watch_.pointer_buttons() & XEventWindow::kLeftButton, 0u);
}

}  // namespace
}  // namespace vn
