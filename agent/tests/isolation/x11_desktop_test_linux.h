#pragma once

// A private Xvfb, openbox on it when a test asks, and a minimiser to observe
// the windows with: the base of the isolation's Linux tests.
#include <gtest/gtest.h>

#include "support/x11_test_desktop_linux.h"

namespace vn::isolation {

using test::TestWindows;
using test::eventually;

// A private Xvfb display, openbox on it when a test asks, and a minimiser of
// its own to look at the windows with.
class X11DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.start()) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_TRUE(minimiser_.open(xvfb_.display_name().c_str()));
  }
  void TearDown() override {
    minimiser_.close();
    window_manager_.stop();
    xvfb_.stop();
  }

  void start_window_manager() {
    std::string error;
    ASSERT_TRUE(window_manager_.start(xvfb_.display_name(), home_.path(), error)) << error;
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
  test::WindowManagerProcess window_manager_;
  X11WindowMinimiser minimiser_;  // opened on the display, to observe it
};

}  // namespace vn::isolation
