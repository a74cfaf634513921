// The tray menu for the isolation's state, and what its commands mean.
#include <gtest/gtest.h>

#include "isolation/tray_menu.h"

namespace vn::isolation {
namespace {

using Kind = TrayMenuItem::Kind;

// Command items carry true in the last field; the title and the placeholder carry false. The fixed
// commands use ids 39998 and 39999, just below the window range that starts at 40000.
const TrayMenuItem kTitle{Kind::kTitle, 0, "Vantor Agent", false};
const TrayMenuItem kSeparator{Kind::kSeparator, 0, "", true};
const TrayMenuItem kShowSteam{Kind::kCommand, 39998, "Show Steam", true};
const TrayMenuItem kRestoreAll{Kind::kCommand, 39999, "Restore All Windows", true};
const TrayMenuItem kNothing{Kind::kPlaceholder, 0, "(no minimized windows)", false};

// A window's command id is 40000 plus its index in the state's list. Closed windows keep their
// index, so the ids of the others stay stable: with the second of three windows closed, the items
// are 40000 and 40002.
TrayMenuItem restore(uint32_t index, const std::string& title) {
  return {Kind::kCommand, 40000 + index, "Restore: " + title, true};
}

TEST(TrayMenu, ShowsSteamAndTheWindowsThatStillExist) {
  struct Case {
    const char* name;
    TrayMenuState state;
    std::vector<TrayMenuItem> items;
  };
  // The title and a separator always lead. The placeholder appears only when nothing can be shown
  // or restored. Show-Steam brings its own separator after it. A separator and restore-all follow
  // the window items only when at least one title is still present, since nullopt counts as a
  // closed window.
  const Case cases[] = {
      {"nothing", {false, {}}, {kTitle, kSeparator, kNothing}},
      {"every window closed since", {false, {std::nullopt, std::nullopt}}, {kTitle, kSeparator, kNothing}},
      {"Steam only", {true, {}}, {kTitle, kSeparator, kShowSteam, kSeparator}},
      {"windows, the second closed since",
       {false, {"Editor", std::nullopt, "Mail"}},
       {kTitle, kSeparator, restore(0, "Editor"), restore(2, "Mail"), kSeparator, kRestoreAll}},
      {"Steam and a window",
       {true, {"Editor"}},
       {kTitle, kSeparator, kShowSteam, kSeparator, restore(0, "Editor"), kSeparator, kRestoreAll}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_tray_menu(c.state), c.items);
  }
}

TEST(TrayMenu, CommandsAndStaleIndices) {
  using CommandKind = TrayCommand::Kind;
  struct Case {
    uint32_t command;
    size_t windows;
    TrayCommand expected;
  };
  // The two fixed ids decode whatever the window count. 40000+i becomes restore-window i only
  // while i is below the count, so with 3 windows 40002 gives index 2, and 40003 gives the
  // default, empty command. Ids below 39998 and 0xFFFFFFFF also decode to nothing rather than
  // wrapping into the range.
  const Case cases[] = {
      {39998, 0, {CommandKind::kShowSteam, 0}},
      {39999, 0, {CommandKind::kRestoreAll, 0}},
      {40000, 3, {CommandKind::kRestoreWindow, 0}},
      {40002, 3, {CommandKind::kRestoreWindow, 2}},
      {40003, 3, {}},   // a stale index does nothing
      {40000, 0, {}},
      {39997, 3, {}},
      {0, 3, {}},
      {0xFFFFFFFF, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << " with " << c.windows << " windows");
    EXPECT_EQ(decode_tray_command(c.command, c.windows), c.expected);
  }
}

}  // namespace
}  // namespace vn::isolation
