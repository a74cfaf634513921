// A session with --hide-desktop and --launch-steam on the agent's display with
// a window manager (openbox): the user's window is minimised while the
// session streams and comes back however the session ends (end_session, a
// launcher that vanished, Ctrl+C), and a stub Steam starts with the game's URL.
#include <signal.h>

#include "e2e/e2e_fixture_linux.h"
#include "support/x11_test_desktop_linux.h"

namespace vn {
namespace {

class IsolationEndToEnd : public SessionEndToEnd {
 protected:
  void SetUp() override {
    SessionEndToEnd::SetUp();
    if (IsSkipped()) return;
    std::string error;
    ASSERT_TRUE(window_manager_.start(xvfb_.display_name(), work_.path(), error)) << error;
    ASSERT_TRUE(observer_.open(xvfb_.display_name().c_str()));
    windows_ = std::make_unique<test::TestWindows>(xvfb_.display_name());
    editor_ = windows_->create({"Editor"});
    ASSERT_TRUE(test::eventually([&] { return shown(editor_); }));
  }
  void TearDown() override {
    windows_.reset();
    observer_.close();
    window_manager_.stop();
    SessionEndToEnd::TearDown();
  }

  bool shown(uint32_t window) {
    const auto facts = observer_.facts_of(window);
    return facts && facts->visible && !facts->minimised;
  }
  bool minimised(uint32_t window) {
    const auto facts = observer_.facts_of(window);
    return facts && facts->minimised;
  }

  // A stub Steam that writes its arguments to `report`.
  fs::path write_stub_steam(const fs::path& report) const {
    const fs::path path = work_.path() / "steam";
    std::ofstream(path) << "#!/bin/sh\necho \"$*\" > " << report.string() << ".tmp\nmv " << report.string()
                        << ".tmp " << report.string() << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  test::WindowManagerProcess window_manager_;
  isolation::X11WindowMinimiser observer_;
  std::unique_ptr<test::TestWindows> windows_;
  uint32_t editor_ = 0;
};

TEST_F(IsolationEndToEnd, TheDesktopIsIsolatedWhileStreamingAndPutBackHoweverTheSessionEnds) {
  enum class Ending { kEndSession, kLauncherKilled, kInterrupt };
  struct Case {
    const char* name;
    Ending ending;
    const char* ended_line;
  };
  const Case cases[] = {
      {"end_session", Ending::kEndSession, "Client requested end_session"},
      {"launcher killed", Ending::kLauncherKilled, "Launcher disconnected — ending session"},
      {"Ctrl+C", Ending::kInterrupt, "Session ending — cleaning up..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(agent_.exe().parent_path() / "agent.log");  // this run's lines only
    const fs::path report = work_.path() / (std::string("steam-") + std::to_string(static_cast<int>(c.ending)));
    auto agent = start_agent({"--hide-desktop", "--launch-steam", "--steam-path", write_stub_steam(report).string(),
                              "--steam-app-id", "570"});
    std::vector<std::string> launcher_args{"--token", kToken, "--duration", "3"};
    if (c.ending != Ending::kEndSession) launcher_args = {"--token", kToken, "--duration", "30", "--no-end-session"};
    auto launcher = start_launcher(launcher_args);

    ASSERT_TRUE(test::eventually([&] { return agent_logged("info", "Video NAT traversal complete"); }, 30s))
        << agent_.log();
    EXPECT_TRUE(minimised(editor_)) << agent_.log();
    EXPECT_TRUE(agent_logged("info", "SessionIsolation: minimized 1 application windows")) << agent_.log();
    EXPECT_TRUE(test::eventually([&] { return fs::exists(report); }));
    std::ifstream in(report);
    std::string args;
    std::getline(in, args);
    EXPECT_EQ(args, "steam://rungameid/570");

    if (c.ending == Ending::kLauncherKilled) ::kill(static_cast<pid_t>(launcher->pid()), SIGKILL);
    if (c.ending == Ending::kInterrupt) agent->interrupt();
    const auto exit = agent->wait_for(30s);
    ASSERT_TRUE(exit.has_value()) << agent_.log();
    EXPECT_EQ(exit->exit_code, 0) << agent_.log();
    EXPECT_TRUE(agent_logged("info", c.ended_line)) << agent_.log();
    EXPECT_TRUE(agent_logged("info", "SessionIsolation: restored 1 windows")) << agent_.log();
    EXPECT_TRUE(test::eventually([&] { return shown(editor_); }));
  }
}

}  // namespace
}  // namespace vn
