// The XTest injector against a private Xvfb server: the test watches through a
// connection of its own (a focused window for key and button events, the
// pointer and keymap queries for the state) while the injector injects.
#include <gtest/gtest.h>

// Xlib's macros (None, Bool) after gtest.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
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
#include <vector>

#include "core/base/crash_handler.h"
#include "core/base/crash_restore.h"
#include "input/input_injector.h"
#include "support/log_capture.h"
#include "support/xvfb_linux.h"

namespace vn {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::XvfbServer;

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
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

// A connection of the test's own to the display, for watching.
class DisplayWatch {
 public:
  ~DisplayWatch() { close(); }

  bool open(const std::string& name) {
    display_ = XOpenDisplay(name.c_str());
    if (display_ == nullptr) return false;
    root_ = DefaultRootWindow(display_);
    return true;
  }

  void close() {
    if (display_ == nullptr) return;
    if (window_ != 0) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    display_ = nullptr;
    window_ = 0;
  }

  Display* display() const { return display_; }
  KeyCode keycode(KeySym keysym) const { return XKeysymToKeycode(display_, keysym); }

  // A window over the whole screen with the input focus and the pointer in
  // it, selecting key and button events.
  bool open_focused_window() {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, root_, 0, 0, kScreenWidth, kScreenHeight, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display_, window_);
    XSync(display_, False);
    if (!next_event_of([](const XEvent& event) { return event.type == MapNotify; })) return false;
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XWarpPointer(display_, None, window_, 0, 0, 0, 0, kScreenWidth / 2, kScreenHeight / 2);
    XSync(display_, False);
    return true;
  }

  // The next event that matches, waiting up to `timeout`; others are dropped.
  std::optional<XEvent> next_event_of(const std::function<bool(const XEvent&)>& wanted,
                                      std::chrono::milliseconds timeout = kEventWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (wanted(event)) return event;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd readable{ConnectionNumber(display_), POLLIN, 0};
      poll(&readable, 1, static_cast<int>(left.count()));
    }
  }

  std::optional<XEvent> next_input_event(std::chrono::milliseconds timeout = kEventWait) {
    return next_event_of(
        [](const XEvent& event) {
          return event.type == KeyPress || event.type == KeyRelease || event.type == ButtonPress ||
                 event.type == ButtonRelease;
        },
        timeout);
  }

  // Every key and button event until none comes for kQuietWait.
  std::vector<XEvent> input_events_until_quiet() {
    std::vector<XEvent> events;
    while (auto event = next_input_event(kQuietWait)) events.push_back(*event);
    return events;
  }

  struct PointerState {
    int x = 0;
    int y = 0;
    unsigned mask = 0;
  };
  PointerState pointer() const {
    Window root = 0;
    Window child = 0;
    PointerState state;
    int window_x = 0;
    int window_y = 0;
    XQueryPointer(display_, root_, &root, &child, &state.x, &state.y, &window_x, &window_y, &state.mask);
    return state;
  }
  bool any_button_down() const { return (pointer().mask & (Button1Mask | Button2Mask | Button3Mask)) != 0; }

  bool key_is_down(KeyCode keycode) const {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
  }
  bool any_key_down() const {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (char byte : keys) {
      if (byte != 0) return true;
    }
    return false;
  }

  void warp(int x, int y) {
    XWarpPointer(display_, None, root_, 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  Window root_ = 0;
  Window window_ = 0;
};

class X11InputInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::XvfbOptions options;
    options.width = kScreenWidth;
    options.height = kScreenHeight;
    ASSERT_TRUE(server_.start(options)) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    env_.emplace("DISPLAY", server_.display_name().c_str());
    ASSERT_TRUE(watch_.open(server_.display_name()));
    ASSERT_FALSE(watch_.any_key_down());
    ASSERT_FALSE(watch_.any_button_down());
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
      DisplayWatch child_watch;
      if (!child_watch.open(server_.display_name())) _exit(kChildNotHeld);
      const KeyCode a = child_watch.keycode(XK_a);
      if (!wait_for([&] { return child_watch.key_is_down(a) && (child_watch.pointer().mask & Button1Mask) != 0; })) {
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
  DisplayWatch watch_;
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
  watch_.warp(100, 100);

  EXPECT_EQ(inject_one(*injector, InjectedInput::mouse(30, 20, 0, kMouseMove | kMouseMoveNoCoalesce)), 1u);
  EXPECT_TRUE(wait_for([&] {
    const auto pointer = watch_.pointer();
    return pointer.x == 130 && pointer.y == 120;
  })) << "pointer at "
      << watch_.pointer().x << "," << watch_.pointer().y;

  const InjectedInput moves[] = {InjectedInput::mouse(-50, 5, 0, kMouseMove),
                                 InjectedInput::mouse(-3, -40, 0, kMouseMove)};
  EXPECT_EQ(injector->inject(moves), 2u);
  EXPECT_TRUE(wait_for([&] {
    const auto pointer = watch_.pointer();
    return pointer.x == 77 && pointer.y == 85;
  })) << "pointer at "
      << watch_.pointer().x << "," << watch_.pointer().y;

  // Without the move flag, dx and dy are not motion.
  EXPECT_EQ(inject_one(*injector, InjectedInput::mouse(200, 200, 0, 0)), 1u);
  std::this_thread::sleep_for(kQuietWait);
  EXPECT_EQ(watch_.pointer().x, 77);
  EXPECT_EQ(watch_.pointer().y, 85);
}

TEST_F(X11InputInjectorTest, KeysReachTheFocusedWindow) {
  auto injector = create_injector();
  ASSERT_NE(injector, nullptr);
  ASSERT_TRUE(watch_.open_focused_window());

  struct Case {
    uint16_t virtual_key;
    uint32_t flags;
    KeySym keysym;
  };
  const Case cases[] = {
      {kVkA, 0, XK_a},
      {kVkReturn, 0, XK_Return},
      {kVkReturn, kKeyExtended, XK_KP_Enter},
      {kVkControl, 0, XK_Control_L},
      {kVkControl, kKeyExtended, XK_Control_R},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XKeysymToString(c.keysym));
    const KeyCode expected = watch_.keycode(c.keysym);
    ASSERT_NE(expected, 0);
    EXPECT_EQ(inject_one(*injector, key_down(c.virtual_key, c.flags | kKeyScanCode)), 1u);
    auto press = watch_.next_input_event();
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->type, KeyPress);
    EXPECT_EQ(press->xkey.keycode, expected);
    EXPECT_TRUE(watch_.key_is_down(expected));

    EXPECT_EQ(inject_one(*injector, key_up(c.virtual_key, c.flags | kKeyScanCode)), 1u);
    auto release = watch_.next_input_event();
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->type, KeyRelease);
    EXPECT_EQ(release->xkey.keycode, expected);
    EXPECT_TRUE(wait_for([&] { return !watch_.key_is_down(expected); }));
  }
  EXPECT_FALSE(watch_.any_key_down());
}

TEST_F(X11InputInjectorTest, UnmappedKeysAreSkippedAndLoggedOnce) {
  test::LogCapture log;
  auto injector = create_injector();
  ASSERT_NE(injector, nullptr);
  ASSERT_TRUE(watch_.open_focused_window());

  const InjectedInput batch[] = {key_down(kVkUnmapped), key_down(kVkA), key_up(kVkUnmapped), key_up(kVkA)};
  EXPECT_EQ(injector->inject(batch), 2u);
  EXPECT_EQ(inject_one(*injector, key_down(kVkUnmapped)), 0u);

  const auto events = watch_.input_events_until_quiet();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, KeyPress);
  EXPECT_EQ(events[1].type, KeyRelease);
  EXPECT_EQ(events[0].xkey.keycode, watch_.keycode(XK_a));

  size_t lines = 0;
  for (const auto& line : log.lines()) {
    if (line == "debug: InputReceiver: no X key for virtual key 0xFF") ++lines;
  }
  EXPECT_EQ(lines, 1u) << log.dump();
}

TEST_F(X11InputInjectorTest, ButtonsReachTheWindowAfterTheMotion) {
  auto injector = create_injector();
  ASSERT_NE(injector, nullptr);
  ASSERT_TRUE(watch_.open_focused_window());

  // Motion and a press in one record: the press lands where the motion went.
  EXPECT_EQ(inject_one(*injector, InjectedInput::mouse(10, -20, 0, kMouseMove | kMouseLeftDown)), 1u);
  auto press = watch_.next_input_event();
  ASSERT_TRUE(press.has_value());
  EXPECT_EQ(press->type, ButtonPress);
  EXPECT_EQ(press->xbutton.button, 1u);
  EXPECT_EQ(press->xbutton.x_root, kScreenWidth / 2 + 10);
  EXPECT_EQ(press->xbutton.y_root, kScreenHeight / 2 - 20);
  EXPECT_TRUE(wait_for([&] { return (watch_.pointer().mask & Button1Mask) != 0; }));

  EXPECT_EQ(inject_one(*injector, mouse_flags(kMouseLeftUp)), 1u);
  auto release = watch_.next_input_event();
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->type, ButtonRelease);
  EXPECT_EQ(release->xbutton.button, 1u);

  // Right then middle, each down and up in one record.
  const InjectedInput clicks[] = {mouse_flags(kMouseRightDown | kMouseRightUp),
                                  mouse_flags(kMouseMiddleDown | kMouseMiddleUp)};
  EXPECT_EQ(injector->inject(clicks), 2u);
  const auto events = watch_.input_events_until_quiet();
  ASSERT_EQ(events.size(), 4u);
  const std::pair<int, unsigned> expected[] = {
      {ButtonPress, 3u}, {ButtonRelease, 3u}, {ButtonPress, 2u}, {ButtonRelease, 2u}};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].type, expected[i].first) << i;
    EXPECT_EQ(events[i].xbutton.button, expected[i].second) << i;
  }
  EXPECT_FALSE(watch_.any_button_down());
}

TEST_F(X11InputInjectorTest, WheelAddsUpPartialDeltas) {
  auto injector = create_injector();
  ASSERT_NE(injector, nullptr);
  ASSERT_TRUE(watch_.open_focused_window());

  // Counts the presses of buttons 4 and 5 until the events stop.
  const auto wheel_presses = [&] {
    std::pair<int, int> presses{0, 0};
    for (const XEvent& event : watch_.input_events_until_quiet()) {
      if (event.type != ButtonPress) continue;
      if (event.xbutton.button == 4) ++presses.first;
      if (event.xbutton.button == 5) ++presses.second;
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
  EXPECT_FALSE(watch_.any_button_down());
}

TEST_F(X11InputInjectorTest, RestoreReleasesHeldKeysAndButtons) {
  auto injector = create_injector();
  ASSERT_NE(injector, nullptr);
  const KeyCode a = watch_.keycode(XK_a);
  const KeyCode left_control = watch_.keycode(XK_Control_L);
  const KeyCode right_shift = watch_.keycode(XK_Shift_R);

  const InjectedInput presses[] = {key_down(kVkA), key_down(kVkLeftControl), key_down(kVkShift, kKeyExtended),
                                   mouse_flags(kMouseLeftDown | kMouseRightDown)};
  EXPECT_EQ(injector->inject(presses), 4u);
  // No wait: the restore itself must come after the presses.
  EXPECT_TRUE(injector->restore_once());

  EXPECT_TRUE(wait_for([&] { return !watch_.any_key_down() && !watch_.any_button_down(); }))
      << "a down " << watch_.key_is_down(a) << ", left Ctrl down " << watch_.key_is_down(left_control)
      << ", right Shift down " << watch_.key_is_down(right_shift) << ", pointer mask " << watch_.pointer().mask;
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
  const KeyCode a = watch_.keycode(XK_a);
  ASSERT_TRUE(wait_for([&] { return watch_.key_is_down(a) && (watch_.pointer().mask & Button2Mask) != 0; }));
  injector.reset();
  EXPECT_TRUE(wait_for([&] { return !watch_.any_key_down() && !watch_.any_button_down(); }));
}

TEST_F(X11InputInjectorTest, ACrashReleasesHeldKeysAndButtons) {
  const int status = run_crashing_child(true);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const KeyCode a = watch_.keycode(XK_a);
  EXPECT_TRUE(wait_for([&] { return !watch_.any_key_down() && !watch_.any_button_down(); }))
      << "a down " << watch_.key_is_down(a) << ", pointer mask " << watch_.pointer().mask;
}

// The check above means something: without the crash restore, the server
// keeps the key and the button of a client that died holding them.
TEST_F(X11InputInjectorTest, WithoutTheActiveInputACrashLeavesThemHeld) {
  const int status = run_crashing_child(false);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::this_thread::sleep_for(kQuietWait);
  EXPECT_TRUE(watch_.key_is_down(watch_.keycode(XK_a)));
  EXPECT_NE(watch_.pointer().mask & Button1Mask, 0u);
}

}  // namespace
}  // namespace vn
