#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "input/injected_input.h"
#include "input/input_injector.h"
#include "support/input_window_win.h"

// The SendInput injector against a real window of this test: what it injects
// must arrive as the window's messages, and restore() must let go of what it
// holds down. Under Wine this runs inside Xvfb without a window manager.
namespace vn {
namespace {

constexpr RECT kWindowRect{100, 100, 500, 400};  // screen coordinates
constexpr uint16_t kVkA = 0x41, kScanA = 0x1E;
constexpr uint16_t kVkC = 0x43;
constexpr uint16_t kVkD = 0x44, kScanD = 0x20;
constexpr uint16_t kScanX = 0x2D;
constexpr uint16_t kVkRight = VK_RIGHT, kScanRight = 0x4D;     // shares its scan code with numpad 6
constexpr uint16_t kVkDelete = VK_DELETE, kScanDelete = 0x53;  // shares its scan code with numpad '.'

using test::InputWindow;
using Message = test::InputMessage;
using test::is_extended;
using test::scan_code_of;

class SendInputInjectorTest : public ::testing::Test {
 protected:
  // One window for the suite: under Wine without a window manager, destroying
  // an activated window waits for the manager's answer until a timeout.
  static void SetUpTestSuite() { shared_window_ = new InputWindow(kWindowRect); }
  static void TearDownTestSuite() {
    delete shared_window_;
    shared_window_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(window_.ok());
    ASSERT_NE(injector_, nullptr);
    window_.prepare();
  }
  void TearDown() override {
    // Nothing a failed case pressed stays down for the next one.
    if (injector_ != nullptr) injector_->restore_once();
  }

  void require_focus() {
    if (!window_.focused()) GTEST_SKIP() << "the test window did not get the foreground and the keyboard focus";
  }

  size_t inject(std::initializer_list<InjectedInput> inputs) {
    return injector_->inject(std::span<const InjectedInput>(inputs.begin(), inputs.size()));
  }

  static inline InputWindow* shared_window_ = nullptr;
  InputWindow& window_ = *shared_window_;
  std::unique_ptr<InputInjector> injector_ = InputInjector::Create();
};

struct KeyCase {
  const char* name;
  uint16_t virtual_key;
  uint16_t scan_code;
  uint32_t flags;  // of the key-down; the key-up adds kKeyUp
  bool extended;   // what the window's lParam must say
};

// By scan code (how the dispatcher injects; Windows then ignores wVk and
// Wine does not, so the scan code is checked in the message), by scan code
// with the extended flag (without it the arrow is numpad 6), and by virtual
// key alone.
constexpr KeyCase kKeyCases[] = {
    {"letter by scan code", kVkA, kScanA, kKeyScanCode, false},
    {"extended arrow by scan code", kVkRight, kScanRight, kKeyScanCode | kKeyExtended, true},
    {"letter by virtual key", kVkC, 0, 0, false},
};

TEST_F(SendInputInjectorTest, KeyDownAndUpReachTheFocusedWindow) {
  require_focus();
  for (const KeyCase& key : kKeyCases) {
    SCOPED_TRACE(key.name);
    window_.clear();
    EXPECT_EQ(inject({InjectedInput::key(key.virtual_key, key.scan_code, key.flags)}), 1u);
    EXPECT_EQ(inject({InjectedInput::key(key.virtual_key, key.scan_code, key.flags | kKeyUp)}), 1u);
    ASSERT_TRUE(window_.wait_for_key(false, key.virtual_key));
    for (const bool down : {true, false}) {
      const Message* message = window_.find_key(down, key.virtual_key);
      ASSERT_NE(message, nullptr) << down;
      EXPECT_EQ(is_extended(*message), key.extended) << down;
      if ((key.flags & kKeyScanCode) != 0) {
        EXPECT_EQ(scan_code_of(*message), key.scan_code) << down;
      }
    }
    EXPECT_TRUE(window_.wait_for_key_up(key.virtual_key));
  }
}

TEST_F(SendInputInjectorTest, ButtonsAndWheelReachTheWindowUnderTheCursor) {
  struct ButtonCase {
    const char* name;
    uint32_t down, up;
    UINT down_message, up_message;
  };
  const ButtonCase buttons[] = {
      {"left", kMouseLeftDown, kMouseLeftUp, WM_LBUTTONDOWN, WM_LBUTTONUP},
      {"right", kMouseRightDown, kMouseRightUp, WM_RBUTTONDOWN, WM_RBUTTONUP},
      {"middle", kMouseMiddleDown, kMouseMiddleUp, WM_MBUTTONDOWN, WM_MBUTTONUP},
  };
  for (const ButtonCase& button : buttons) {
    SCOPED_TRACE(button.name);
    window_.clear();
    EXPECT_EQ(inject({InjectedInput::mouse(0, 0, 0, button.down)}), 1u);
    EXPECT_TRUE(window_.wait_for(button.down_message));
    EXPECT_EQ(inject({InjectedInput::mouse(0, 0, 0, button.up)}), 1u);
    EXPECT_TRUE(window_.wait_for(button.up_message));
  }

  // Both directions: the delta is a signed value in an unsigned field.
  for (const int32_t delta : {kWheelNotch, -kWheelNotch}) {
    SCOPED_TRACE(delta);
    window_.clear();
    EXPECT_EQ(inject({InjectedInput::mouse(0, 0, delta, kMouseWheel)}), 1u);
    ASSERT_TRUE(window_.wait_for(WM_MOUSEWHEEL));
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(window_.find_any(WM_MOUSEWHEEL)->wparam), delta);
  }
}

TEST_F(SendInputInjectorTest, RelativeMovesGoTheirDirection) {
  // The system may scale a relative move (acceleration; Wine doubles it), so
  // only the direction of the cursor's change is checked.
  struct MoveCase {
    int32_t dx, dy;
  };
  const MoveCase moves[] = {{30, 20}, {-30, -20}, {25, 0}, {0, -25}};
  const auto sign = [](long value) { return (value > 0) - (value < 0); };
  for (const MoveCase& move : moves) {
    SCOPED_TRACE(testing::Message() << move.dx << "," << move.dy);
    const POINT start = window_.center();
    SetCursorPos(start.x, start.y);
    window_.wait_until([&] {
      POINT at{};
      return GetCursorPos(&at) && at.x == start.x && at.y == start.y;
    });
    window_.clear();

    EXPECT_EQ(inject({InjectedInput::mouse(move.dx, move.dy, 0, kMouseMove | kMouseMoveNoCoalesce)}), 1u);
    POINT at{};
    window_.wait_until([&] {
      return GetCursorPos(&at) && (at.x != start.x || at.y != start.y) && window_.find_any(WM_MOUSEMOVE) != nullptr;
    });
    EXPECT_EQ(sign(at.x - start.x), sign(move.dx));
    EXPECT_EQ(sign(at.y - start.y), sign(move.dy));
    EXPECT_NE(window_.find_any(WM_MOUSEMOVE), nullptr);
  }
}

TEST_F(SendInputInjectorTest, OneBatchArrivesInOrder) {
  require_focus();
  EXPECT_EQ(
      inject({InjectedInput::key(kVkA, kScanA, kKeyScanCode), InjectedInput::mouse(0, 0, 0, kMouseLeftDown),
              InjectedInput::mouse(0, 0, 0, kMouseLeftUp), InjectedInput::key(kVkA, kScanA, kKeyScanCode | kKeyUp)}),
      4u);
  ASSERT_TRUE(window_.wait_for_key(false, kVkA));
  std::vector<UINT> order;
  for (const Message& message : window_.messages()) {
    if (message.id != WM_MOUSEMOVE && message.id != WM_SIZE) order.push_back(message.id);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_KEYDOWN, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_KEYUP}));
}

TEST_F(SendInputInjectorTest, RestoreReleasesWhatIsHeldAndOnlyThat) {
  require_focus();
  // Held: a letter and an extended key by scan code (the key-up needs the
  // extended flag, or it is the numpad key's), a letter by virtual key alone
  // (its record carries the scan code of X, which must not decide its
  // release), the left and right buttons. Pressed and released before: D,
  // which must not be released again.
  inject({InjectedInput::key(kVkD, kScanD, kKeyScanCode), InjectedInput::key(kVkD, kScanD, kKeyScanCode | kKeyUp)});
  inject({InjectedInput::key(kVkA, kScanA, kKeyScanCode),
          InjectedInput::key(kVkDelete, kScanDelete, kKeyScanCode | kKeyExtended), InjectedInput::key(kVkC, kScanX, 0),
          InjectedInput::mouse(0, 0, 0, kMouseLeftDown | kMouseRightDown)});
  ASSERT_TRUE(window_.wait_until(
      [&] { return window_.find_key(true, kVkC) != nullptr && window_.find_any(WM_RBUTTONDOWN) != nullptr; }));
  window_.clear();

  EXPECT_TRUE(injector_->restore_once());
  ASSERT_TRUE(window_.wait_until([&] {
    return window_.find_key(false, kVkA) && window_.find_key(false, kVkDelete) && window_.find_key(false, kVkC) &&
           window_.find_any(WM_LBUTTONUP) && window_.find_any(WM_RBUTTONUP);
  }));
  EXPECT_TRUE(is_extended(*window_.find_key(false, kVkDelete)));
  EXPECT_EQ(scan_code_of(*window_.find_key(false, kVkDelete)), kScanDelete);
  EXPECT_EQ(scan_code_of(*window_.find_key(false, kVkA)), kScanA);
  for (const int key : std::initializer_list<int>{kVkA, kVkDelete, kVkC, VK_LBUTTON, VK_RBUTTON}) {
    EXPECT_TRUE(window_.wait_for_key_up(key)) << key;
  }
  EXPECT_EQ(window_.find_key(false, kVkD), nullptr);
}

TEST_F(SendInputInjectorTest, DestroyingTheInjectorReleasesWhatItHolds) {
  require_focus();
  inject({InjectedInput::key(kVkA, kScanA, kKeyScanCode)});
  ASSERT_TRUE(window_.wait_for_key(true, kVkA));
  window_.clear();

  injector_.reset();
  EXPECT_TRUE(window_.wait_for_key(false, kVkA));
  EXPECT_TRUE(window_.wait_for_key_up(kVkA));
}

}  // namespace
}  // namespace vn
