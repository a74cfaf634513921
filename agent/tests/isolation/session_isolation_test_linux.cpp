// The Linux session isolation: with hide_desktop the application windows of
// the session's display are minimised and restored (also by the crash path's
// raw requests); with launch_steam a stub "steam" starts detached with the
// game's URL; a refused app id or a missing Steam is said in the log.
#include <sys/socket.h>

#include <fstream>
#include <optional>

#include "isolation/session_isolation.h"
#include "isolation/x11_desktop_test_linux.h"
#include "support/log_capture.h"

namespace vn::isolation {
namespace {

constexpr int kLeakyDescriptor = 200;

class SessionIsolationTest : public X11DesktopTest {
 protected:
  void SetUp() override {
    X11DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    display_env_.emplace("DISPLAY", xvfb_.display_name().c_str());
  }

  // A stub Steam that writes its arguments, its session id and its open
  // descriptors to a file, then stays a while.
  std::string write_stub_steam() {
    const std::string path = (home_.path() / "steam").string();
    std::ofstream(path) << "#!/bin/sh\n"
                        << "out=" << report_.string() << "\n"
                        << "echo \"args:$*\" > $out.tmp\n"
                        << "echo \"pid:$$\" >> $out.tmp\n"
                        << "echo \"sid:$(cut -d' ' -f6 /proc/$$/stat)\" >> $out.tmp\n"
                        << "echo \"fds:$(ls /proc/$$/fd | sort -n | tr '\\n' ' ')\" >> $out.tmp\n"
                        << "mv $out.tmp $out\n"
                        << "sleep 5\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  // "key:value" lines of the stub's report.
  std::string reported(const std::string& key) const {
    std::ifstream in(report_);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
  }

  bool logged(const std::string& level, const std::string& text) const { return log_.contains(level + ": " + text); }

  test::LogCapture log_;
  std::optional<test::ScopedEnv> display_env_;
  std::filesystem::path report_ = home_.path() / "steam-report.txt";
};

TEST_F(SessionIsolationTest, HideDesktopMinimisesTheWindowsAndTheEndRestoresThem) {
  start_window_manager();
  if (IsSkipped() || HasFatalFailure()) return;
  TestWindows windows(xvfb_.display_name());
  const uint32_t editor = windows.create({"Editor"});
  const uint32_t mail = windows.create({"Mail"});
  ASSERT_TRUE(eventually([&] { return shown(editor) && shown(mail); }));

  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "restored by the crash path" : "restored at the end");
    auto isolation = SessionIsolation::Create();
    ASSERT_NE(isolation, nullptr);
    isolation->begin({.hide_desktop = true, .launch_steam = false, .steam_app_id = "", .steam_path = ""});
    EXPECT_TRUE(eventually([&] { return minimised(editor) && minimised(mail); }));
    EXPECT_TRUE(logged("info", "SessionIsolation: minimized 2 application windows")) << log_.dump();
    if (crash) isolation->mark_crashed();
    EXPECT_TRUE(isolation->restore_once());
    EXPECT_TRUE(eventually([&] { return shown(editor) && shown(mail); }));
    EXPECT_FALSE(isolation->restore_once());
  }
  EXPECT_TRUE(logged("info", "SessionIsolation: restored 2 windows")) << log_.dump();
}

TEST_F(SessionIsolationTest, WithoutAWindowManagerNothingIsMinimisedAndTheSessionGoesOn) {
  TestWindows windows(xvfb_.display_name());
  windows.create({"Editor"});
  auto isolation = SessionIsolation::Create();
  isolation->begin({.hide_desktop = true, .launch_steam = false, .steam_app_id = "", .steam_path = ""});
  EXPECT_TRUE(logged("warning",
                            "SessionIsolation: no window manager with the standard hints (_NET_CLIENT_LIST) - windows "
                            "are not minimized"))
      << log_.dump();
  EXPECT_TRUE(isolation->restore_once());
}

TEST_F(SessionIsolationTest, SteamStartsDetachedWithTheGamesUrl) {
  const int socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(dup2(socket_fd, kLeakyDescriptor), kLeakyDescriptor);
  ::close(socket_fd);
  struct Case {
    const char* app_id;
    const char* args;
  };
  for (const Case& c : {Case{"570", "steam://rungameid/570"}, Case{"", ""}, Case{"570 --evil", ""}}) {
    SCOPED_TRACE(c.app_id);
    std::filesystem::remove(report_);
    auto isolation = SessionIsolation::Create();
    isolation->begin(
        {.hide_desktop = false, .launch_steam = true, .steam_app_id = c.app_id, .steam_path = write_stub_steam()});
    ASSERT_TRUE(eventually([&] { return !reported("fds").empty(); })) << log_.dump();
    EXPECT_EQ(reported("args"), c.args);
    // Another session than the agent's, and none of the agent's descriptors
    // (a socket left without close-on-exec here) inherited.
    EXPECT_NE(reported("sid"), std::to_string(getsid(0)));
    EXPECT_EQ(reported("fds").find(" " + std::to_string(kLeakyDescriptor) + " "), std::string::npos)
        << reported("fds");
    EXPECT_TRUE(logged("info", "SessionIsolation: Steam launched successfully (pid=" + reported("pid") + ")"))
        << log_.dump();
  }
  EXPECT_TRUE(logged("warning",
                            "SessionIsolation: steam_app_id '570 --evil' is not a number - starting Steam without a game"))
      << log_.dump();
  ::close(kLeakyDescriptor);
}

TEST_F(SessionIsolationTest, NoSteamIsSaid) {
  test::ScopedEnv path("PATH", home_.path().string().c_str());
  test::ScopedEnv home("HOME", home_.path().string().c_str());
  auto isolation = SessionIsolation::Create();
  isolation->begin({.hide_desktop = false, .launch_steam = true, .steam_app_id = "", .steam_path = ""});
  EXPECT_TRUE(logged("warning", "SessionIsolation: Steam executable not found")) << log_.dump();
}

}  // namespace
}  // namespace vn::isolation
