// The X11 window minimiser on a private Xvfb with a window manager that keeps
// the standard hints (openbox): the application windows are iconified and
// exactly those come back at restore, less the ones closed meanwhile; docks,
// utility, untitled, transient, already minimised and own windows stay as
// they are; without a window manager nothing claims support.
#include "isolation/x11_desktop_test_linux.h"

namespace vn::isolation {
namespace {

using X11WindowMinimiserTest = X11DesktopTest;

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
