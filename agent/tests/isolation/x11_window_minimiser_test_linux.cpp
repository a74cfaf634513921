// The X11 window minimiser on a private Xvfb with a window manager that keeps
// the standard hints (openbox): the application windows are iconified and
// exactly those come back at restore, less the ones closed meanwhile; docks,
// utility, untitled, transient, already minimised and own windows stay as
// they are; without a window manager nothing claims support.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "isolation/x11_window_minimiser_linux.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb_linux.h"

namespace vn::isolation {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds guard = 10s) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Test windows on their own XCB connection, as another application's.
class TestWindows {
 public:
  explicit TestWindows(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~TestWindows() { xcb_disconnect(connection_); }

  struct Spec {
    std::string title;
    const char* type = nullptr;  // a _NET_WM_WINDOW_TYPE_* name
    uint32_t transient_for = 0;
    bool own_pid = false;
  };

  uint32_t create(const Spec& spec) {
    const uint32_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 10, 10, 120, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    if (!spec.title.empty()) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(spec.title.size()), spec.title.data());
    }
    static const char kClass[] = "vntest\0VnTest";
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof(kClass), kClass);
    if (spec.type != nullptr) {
      const uint32_t type = atom(spec.type);
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                          &type);
    }
    if (spec.transient_for != 0) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32,
                          1, &spec.transient_for);
    }
    if (spec.own_pid) {
      const uint32_t pid = static_cast<uint32_t>(getpid());
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                          &pid);
    }
    xcb_map_window(connection_, window);
    xcb_flush(connection_);
    return window;
  }

  void destroy(uint32_t window) {
    xcb_destroy_window(connection_, window);
    xcb_flush(connection_);
  }

  // Iconifies `window` as its application would.
  void iconify(uint32_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_CHANGE_STATE");
    message.data.data32[0] = 3;
    xcb_send_event(connection_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

 private:
  uint32_t atom(const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : 0;
  }

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
};

class X11WindowMinimiserTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.start()) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_TRUE(minimiser_.open(xvfb_.display_name().c_str()));
  }
  void TearDown() override {
    minimiser_.close();
    window_manager_.reset();
    xvfb_.stop();
  }

  void start_window_manager() {
    if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "openbox is not installed (scripts/install-deps.sh)";
    window_manager_ = std::make_unique<test::ChildProcess>(
        "/usr/bin/openbox", std::vector<std::string>{"--sm-disable"}, home_.path().string(),
        std::vector<std::string>{"DISPLAY=" + xvfb_.display_name(), "HOME=" + home_.path().string()});
    ASSERT_TRUE(eventually([&] { return minimiser_.window_manager_supports_hints(); }))
        << "openbox did not announce the standard hints";
    // openbox announces the hints before its event loop runs, and a window
    // mapped in between can stay unmanaged: wait until a probe window is managed.
    TestWindows probe(xvfb_.display_name());
    bool managed = false;
    for (int attempt = 0; attempt < 20 && !managed; ++attempt) {
      const uint32_t window = probe.create({"probe"});
      managed = eventually([&] { return shown(window); }, 500ms);
      probe.destroy(window);
    }
    ASSERT_TRUE(managed) << "openbox did not manage a window";
  }

  bool minimised(uint32_t window) {
    const auto facts = minimiser_.facts_of(window);
    return facts && facts->minimised;
  }
  bool shown(uint32_t window) {
    const auto facts = minimiser_.facts_of(window);
    return facts && facts->visible && !facts->minimised;
  }

  test::XvfbServer xvfb_;
  test::TempDir home_;
  std::unique_ptr<test::ChildProcess> window_manager_;
  X11WindowMinimiser minimiser_;
};

TEST_F(X11WindowMinimiserTest, MinimisesTheApplicationWindowsAndRestoresExactlyThose) {
  start_window_manager();
  if (IsSkipped() || HasFatalFailure()) return;
  TestWindows windows(xvfb_.display_name());
  const uint32_t editor = windows.create({"Editor"});
  const uint32_t mail = windows.create({"Mail"});
  const uint32_t closed_later = windows.create({"Closed later"});
  const uint32_t panel = windows.create({"Panel", "_NET_WM_WINDOW_TYPE_DOCK"});
  const uint32_t palette = windows.create({"Palette", "_NET_WM_WINDOW_TYPE_UTILITY"});
  const uint32_t untitled = windows.create({""});
  const uint32_t own = windows.create({"Agent's own", nullptr, 0, true});
  // Owned by a window that stays: window managers minimise a transient
  // window together with its owner.
  const uint32_t dialog = windows.create({"Save as", nullptr, own});
  const uint32_t iconic = windows.create({"Minimised by the user"});
  ASSERT_TRUE(eventually([&] { return shown(editor) && shown(iconic) && shown(dialog); }));
  windows.iconify(iconic);
  ASSERT_TRUE(eventually([&] { return minimised(iconic); }));

  EXPECT_EQ(minimiser_.minimise_all(), 3u);
  EXPECT_EQ(minimiser_.minimised(), (std::vector<uint32_t>{editor, mail, closed_later}));
  EXPECT_TRUE(eventually([&] { return minimised(editor) && minimised(mail) && minimised(closed_later); }));
  for (const uint32_t left_alone : {panel, palette, untitled, dialog, own}) {
    EXPECT_FALSE(minimised(left_alone)) << left_alone;
  }

  windows.destroy(closed_later);
  ASSERT_TRUE(eventually([&] { return !minimiser_.facts_of(closed_later).has_value(); }));
  EXPECT_EQ(minimiser_.restore(), 2u);
  EXPECT_TRUE(eventually([&] { return shown(editor) && shown(mail); }));
  EXPECT_TRUE(minimised(iconic)) << "a window the user minimised stays minimised";
  EXPECT_TRUE(minimiser_.minimised().empty());
  EXPECT_EQ(minimiser_.restore(), 0u);
}

TEST_F(X11WindowMinimiserTest, WithoutAWindowManagerNothingClaimsSupport) {
  TestWindows windows(xvfb_.display_name());
  windows.create({"Editor"});
  EXPECT_FALSE(minimiser_.window_manager_supports_hints());
  EXPECT_EQ(minimiser_.minimise_all(), 0u);
}

}  // namespace
}  // namespace vn::isolation
