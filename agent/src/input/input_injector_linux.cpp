// XTest injection into the X display named by DISPLAY (the one the capturer
// streams), through a connection of the injector's own.
//
// Releasing what is held (restore()): the injector tracks, in lock-free
// bitmaps, the X keycodes it pressed and has not released and the buttons 1-3
// it holds. restore() sends a KeyRelease for each of them and for the
// modifier keys, and a ButtonRelease for buttons 1-3, over a second X
// connection that carries nothing else, as raw XTestFakeInput requests
// (XTestReleaseChannel): async-signal-safe, so the same path serves the crash
// handler and an ordinary restore. An ordinary restore (not crashed()) first
// waits until the server has handled everything sent on the injecting
// connection (XSync under the injection lock), so that a press still in flight
// there cannot land after its release. A crashed one cannot wait for that (no
// Xlib, no lock); a press sent microseconds before the crash may then outlive
// the release.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/base/log_limit.h"
#include "input/input_injector.h"
#include "input/x11_input_errors_linux.h"
#include "input/x11_key_map_linux.h"
#include "input/xtest_release_channel_linux.h"

namespace vn {
namespace {

// The modifier keys every restore() releases (the dispatcher's 11 modifier
// virtual keys come to these, plus AltGr where the layout has it instead of Alt_R).
constexpr KeySym kReleasedModifiers[] = {XK_Alt_L,   XK_Alt_R,   XK_Control_L, XK_Control_R,       XK_Shift_L,
                                         XK_Shift_R, XK_Super_L, XK_Super_R,   XK_ISO_Level3_Shift};

constexpr unsigned kLeftButton = 1;
constexpr unsigned kMiddleButton = 2;
constexpr unsigned kRightButton = 3;
constexpr unsigned kWheelUpButton = 4;  // away from the user: a positive delta
constexpr unsigned kWheelDownButton = 5;
constexpr uint8_t kTrackedButtons = 0b111;  // buttons 1-3, bit b-1 for button b

// Wheel clicks one input may make; more (a forged delta) are dropped.
constexpr int64_t kMaxWheelClicksPerInput = 300;

static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint8_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

class X11InputInjector final : public InputInjector {
 public:
  X11InputInjector() = default;
  ~X11InputInjector() override;
  X11InputInjector(const X11InputInjector&) = delete;
  X11InputInjector& operator=(const X11InputInjector&) = delete;

  // Connects, checks XTest and prepares the release connection; logs why not.
  bool open(const std::string& name);

  size_t inject(std::span<const InjectedInput> inputs) override;

 protected:
  void restore() override;

 private:
  static void on_lost(Display* display, void* self);

  void handle_pending_events();
  void resolve_modifier_keycodes();
  KeyCode keycode_for(uint16_t virtual_key, bool extended);
  bool inject_key(const InjectedInput& input);
  void inject_mouse(const InjectedInput& input);
  void inject_wheel(int32_t delta);
  void send_button(unsigned button, bool down);
  bool holds_anything() const;

  std::string name_;
  Display* display_ = nullptr;
  std::atomic<bool> lost_{false};
  XTestReleaseChannel release_channel_;

  // Serialises inject() with an ordinary restore(); never taken when crashed.
  std::mutex inject_mutex_;

  // What this injector holds down, read by restore() on any thread.
  std::array<std::atomic<uint64_t>, 4> held_keys_{};  // bit k of word k/64 for keycode k
  std::atomic<uint8_t> held_buttons_{0};              // bit b-1 for button b (1-3)
  std::array<std::atomic<uint8_t>, std::size(kReleasedModifiers)> modifier_keycodes_{};  // 0: none

  // The injecting thread's own state.
  std::array<KeyCode, 256> pressed_keycode_{};  // by virtual key: the keycode its key-down pressed
  std::bitset<512> unmapped_logged_;            // virtual key + 256 when extended
  LogLimit unmapped_wide_log_;                  // codes above 0xFF
  int32_t wheel_remainder_ = 0;                 // wheel units short of a click, signed
};

X11InputInjector::~X11InputInjector() {
  // Whatever is still held goes with the injector (the dispatcher normally
  // released it already).
  if (display_ != nullptr && holds_anything()) restore_once();
  release_channel_.close();
  if (display_ != nullptr) {
    XCloseDisplay(display_);  // on a lost connection Xlib skips the requests and frees
    forget_input_display(display_);
    display_ = nullptr;
  }
}

bool X11InputInjector::open(const std::string& name) {
  name_ = name;
  install_input_x11_error_handlers();
  display_ = XOpenDisplay(name.c_str());
  if (display_ == nullptr) {
    spdlog::error("InputReceiver: cannot open display {} for input injection", name);
    return false;
  }
  watch_input_display(display_);
  // Without it, a lost connection makes Xlib call exit(1).
  XSetIOErrorExitHandler(display_, &X11InputInjector::on_lost, this);

  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
    spdlog::error("InputReceiver: the X server of display {} has no XTEST extension", name);
    return false;
  }
  int opcode = 0;
  if (!XQueryExtension(display_, "XTEST", &opcode, &event_base, &error_base) || opcode <= 0 || opcode > 255) {
    spdlog::error("InputReceiver: the X server of display {} has no XTEST extension", name);
    return false;
  }
  if (!release_channel_.open(name.c_str(), static_cast<uint8_t>(opcode))) {
    spdlog::error("InputReceiver: cannot open a second connection to display {} for releasing held keys", name);
    return false;
  }
  resolve_modifier_keycodes();
  if (lost_.load()) return false;
  spdlog::info("InputReceiver: injecting with XTest on display {}", name);
  return true;
}

void X11InputInjector::on_lost(Display*, void* self) {
  auto* injector = static_cast<X11InputInjector*>(self);
  if (!injector->lost_.exchange(true)) {
    spdlog::warn("InputReceiver: connection to display {} lost; no more input is injected", injector->name_);
  }
}

size_t X11InputInjector::inject(std::span<const InjectedInput> inputs) {
  std::lock_guard lock(inject_mutex_);
  if (display_ == nullptr || lost_.load()) return 0;
  handle_pending_events();
  size_t injected = 0;
  for (const InjectedInput& input : inputs) {
    if (input.kind == InjectedInput::Kind::mouse) {
      inject_mouse(input);
      ++injected;
    } else if (inject_key(input)) {
      ++injected;
    }
  }
  XFlush(display_);
  return lost_.load() ? 0 : injected;
}

// The server sends every client MappingNotify when the keyboard map changes;
// reading it lets Xlib refresh its copy, which XKeysymToKeycode reads.
void X11InputInjector::handle_pending_events() {
  bool remapped = false;
  while (!lost_.load() && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      remapped = true;
    }
  }
  if (remapped) resolve_modifier_keycodes();
}

void X11InputInjector::resolve_modifier_keycodes() {
  for (size_t i = 0; i < std::size(kReleasedModifiers); ++i) {
    modifier_keycodes_[i].store(XKeysymToKeycode(display_, kReleasedModifiers[i]));
  }
}

KeyCode X11InputInjector::keycode_for(uint16_t virtual_key, bool extended) {
  const KeySym keysym = keysym_for_virtual_key(virtual_key, extended);
  KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
  // Layouts with AltGr put ISO_Level3_Shift on the right Alt key.
  if (keycode == 0 && keysym == XK_Alt_R) keycode = XKeysymToKeycode(display_, XK_ISO_Level3_Shift);
  if (keycode != 0) return keycode;

  bool log = false;
  if (virtual_key < 256) {
    const size_t index = virtual_key + (extended ? 256u : 0u);
    log = !unmapped_logged_.test(index);
    unmapped_logged_.set(index);
  } else {
    log = unmapped_wide_log_.next();
  }
  if (log) {
    spdlog::debug("InputReceiver: no X key for virtual key 0x{:02X}{}", virtual_key, extended ? " (extended)" : "");
  }
  return 0;
}

bool X11InputInjector::inject_key(const InjectedInput& input) {
  const bool up = (input.flags & kKeyUp) != 0;
  const uint16_t virtual_key = input.virtual_key;
  KeyCode keycode = 0;
  if (up && virtual_key < 256 && pressed_keycode_[virtual_key] != 0) {
    // The key its key-down pressed, even if the map changed since.
    keycode = pressed_keycode_[virtual_key];
  } else {
    keycode = keycode_for(virtual_key, (input.flags & kKeyExtended) != 0);
  }
  if (keycode == 0 || virtual_key >= 256) return false;  // the table maps single-byte codes only

  std::atomic<uint64_t>& word = held_keys_[keycode / 64];
  const uint64_t bit = uint64_t{1} << (keycode % 64);
  if (up) {
    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    word.fetch_and(~bit);
    pressed_keycode_[virtual_key] = 0;  // virtual_key < 256: it has a keycode
  } else {
    word.fetch_or(bit);  // tracked before it is sent: a crash in between still releases it
    XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    pressed_keycode_[virtual_key] = keycode;
  }
  return true;
}

void X11InputInjector::inject_mouse(const InjectedInput& input) {
  const uint32_t flags = input.flags;
  if ((flags & kMouseMove) != 0 && (input.dx != 0 || input.dy != 0)) {
    XTestFakeRelativeMotionEvent(display_, input.dx, input.dy, CurrentTime);
  }
  if ((flags & kMouseLeftDown) != 0) send_button(kLeftButton, true);
  if ((flags & kMouseLeftUp) != 0) send_button(kLeftButton, false);
  if ((flags & kMouseRightDown) != 0) send_button(kRightButton, true);
  if ((flags & kMouseRightUp) != 0) send_button(kRightButton, false);
  if ((flags & kMouseMiddleDown) != 0) send_button(kMiddleButton, true);
  if ((flags & kMouseMiddleUp) != 0) send_button(kMiddleButton, false);
  if ((flags & kMouseWheel) != 0) inject_wheel(input.mouse_data);
}

void X11InputInjector::send_button(unsigned button, bool down) {
  const auto bit = static_cast<uint8_t>(1u << (button - 1));
  if (down) {
    held_buttons_.fetch_or(bit);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
  } else {
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    held_buttons_.fetch_and(static_cast<uint8_t>(~bit));
  }
}

// One click of button 4 (up) or 5 (down) per notch. Partial deltas add up, so
// a high-resolution wheel's small steps click once per notch they make up
// together; turning the other way drops what was left of the old direction.
void X11InputInjector::inject_wheel(int32_t delta) {
  if (delta == 0) return;
  if (wheel_remainder_ != 0 && (wheel_remainder_ > 0) != (delta > 0)) wheel_remainder_ = 0;
  const int64_t total = int64_t{wheel_remainder_} + delta;
  const int64_t clicks = total / kWheelNotch;  // rounds towards zero
  wheel_remainder_ = static_cast<int32_t>(total - clicks * kWheelNotch);
  const unsigned button = clicks > 0 ? kWheelUpButton : kWheelDownButton;
  const int64_t count = std::min(clicks < 0 ? -clicks : clicks, kMaxWheelClicksPerInput);
  for (int64_t i = 0; i < count; ++i) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
  }
}

bool X11InputInjector::holds_anything() const {
  for (const auto& word : held_keys_) {
    if (word.load() != 0) return true;
  }
  return held_buttons_.load() != 0;
}

void X11InputInjector::restore() {
  // An ordinary restore holds off inject() and first lets every press already
  // sent on the injecting connection be handled, so that none lands after its
  // release. After a crash the lock may be held by the crashed thread and
  // Xlib may be mid-call: neither is touched.
  std::unique_lock lock(inject_mutex_, std::defer_lock);
  if (!crashed()) {
    lock.lock();
    if (display_ != nullptr && !lost_.load()) XSync(display_, False);
  }
  // From here on async-signal-safe: atomics and the raw release channel.
  std::array<uint64_t, 4> keycodes{};
  for (size_t i = 0; i < keycodes.size(); ++i) keycodes[i] = held_keys_[i].exchange(0);
  for (const auto& modifier : modifier_keycodes_) {
    const uint8_t keycode = modifier.load();
    if (keycode != 0) keycodes[keycode / 64] |= uint64_t{1} << (keycode % 64);
  }
  held_buttons_.store(0);
  const bool released = release_channel_.release(keycodes, kTrackedButtons);
  if (!released && !crashed()) {
    spdlog::warn("InputReceiver: the X server of display {} did not confirm the release of held keys", name_);
  }
}

}  // namespace

std::unique_ptr<InputInjector> InputInjector::Create() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    spdlog::error("InputReceiver: DISPLAY is not set; no display for input injection");
    return nullptr;
  }
  auto injector = std::make_unique<X11InputInjector>();
  if (!injector->open(name)) return nullptr;
  return injector;
}

}  // namespace vn
