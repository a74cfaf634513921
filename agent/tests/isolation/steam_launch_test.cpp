// The Steam launch as data: the target, the executable chosen, the fallback's
// command line, and app ids that could smuggle text into them refused.
#include <gtest/gtest.h>

#include <set>

#include "isolation/steam_launch.h"

namespace vn::isolation {
namespace {

// An empty app id gives an empty target, and an empty target leaves the command line as only the
// quoted executable path, with no trailing space. A non-empty target follows the quoted path after
// one space, itself unquoted. The quotes keep paths that contain spaces and parentheses as one
// argument.
TEST(SteamLaunch, TargetAndCommandLine) {
  EXPECT_EQ(steam_target(""), "");
  EXPECT_EQ(steam_target("570"), "steam://rungameid/570");
  EXPECT_EQ(steam_command_line(R"(C:\Program Files (x86)\Steam\steam.exe)", ""),
            R"("C:\Program Files (x86)\Steam\steam.exe")");
  EXPECT_EQ(steam_command_line(R"(C:\Steam\steam.exe)", "steam://rungameid/570"),
            R"("C:\Steam\steam.exe" steam://rungameid/570)");
}

// Only plain ASCII digits pass: 4294967295, the largest unsigned 32-bit value, is accepted, while
// an eleven-digit id is refused. The rejected ids hold spaces, quotes, a leading dash, path
// segments or full-width digits.
TEST(SteamLaunch, OnlyDecimalAppIdsAreAccepted) {
  for (const char* id : {"570", "1245620", "0", "4294967295"}) EXPECT_TRUE(is_valid_steam_app_id(id)) << id;
  for (const char* id : {"", "57 0", "570\"", "570 -console", "-applaunch", "570/../x", "12345678901", "５７０"}) {
    EXPECT_FALSE(is_valid_steam_app_id(id)) << id;
  }
}

TEST(SteamLaunch, TheExecutableIsTheFirstGivenOrTheFirstThatExists) {
  const std::vector<std::string> defaults{R"(C:\Program Files (x86)\Steam\steam.exe)",
                                          R"(C:\Program Files\Steam\steam.exe)"};
  struct Case {
    const char* name;
    std::vector<std::string> given;  // the configured path, the registry's value
    std::set<std::string> existing;
    std::optional<std::string> expected;
  };
  // The given list holds the configured path, then the registry's value, and empty entries are
  // passed over. In the first case nothing exists and the configured path still wins, so a given
  // path needs no check on disk. The second case shows a given path beating a default that exists.
  // Only defaults go through the exists callback, in their order.
  const Case cases[] = {
      {"configured path first", {R"(D:\Steam\steam.exe)", R"(E:\S\steam.exe)"}, {}, R"(D:\Steam\steam.exe)"},
      {"then the registry's value", {"", R"(E:\S\steam.exe)"}, {defaults[0]}, R"(E:\S\steam.exe)"},
      {"then the first default that exists", {"", ""}, {defaults[1]}, defaults[1]},
      {"both defaults exist", {"", ""}, {defaults[0], defaults[1]}, defaults[0]},
      {"nothing anywhere", {"", ""}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda answers existence from the case's set, so the test never touches the disk.
    EXPECT_EQ(choose_steam_executable(c.given, defaults, [&](const std::string& path) { return c.existing.contains(path); }),
              c.expected);
  }
}

}  // namespace
}  // namespace vn::isolation
