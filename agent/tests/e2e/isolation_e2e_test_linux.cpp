// Sessions with desktop isolation on the agent's display with a window manager
// (openbox): the user's window is minimised while the session streams and
// comes back however the session ends (end_session, a launcher that vanished,
// Ctrl+C, a crash of the agent), and a stub Steam starts with the game's URL;
// through the backend, prepare_session's isolation settings do the same.
#include <signal.h>

#include "e2e/backend_e2e_fixture_linux.h"
#include "support/x11_test_desktop_linux.h"

namespace vn {
namespace {

// openbox, a user's window ("Editor") and a stub Steam on a fixture's display.
class IsolatedDesktop {
 public:
  void open(const std::string& display, const fs::path& folder) {
    folder_ = folder;
    std::string error;
    ASSERT_TRUE(window_manager_.start(display, folder, error)) << error;
    ASSERT_TRUE(observer_.open(display.c_str()));
    windows_ = std::make_unique<test::TestWindows>(display);
    editor_ = windows_->create({"Editor"});
    ASSERT_TRUE(test::eventually([&] { return editor_shown(); }));
  }
  void close() {
    windows_.reset();
    observer_.close();
    window_manager_.stop();
  }

  bool editor_shown() {
    const auto facts = observer_.facts_of(editor_);
    return facts && facts->visible && !facts->minimised;
  }
  bool editor_minimised() {
    const auto facts = observer_.facts_of(editor_);
    return facts && facts->minimised;
  }

  // A stub `steam` in `folder/bin` that writes its arguments to the report.
  fs::path write_stub_steam() const {
    fs::create_directories(folder_ / "bin");
    const fs::path path = folder_ / "bin" / "steam";
    std::ofstream(path) << "#!/bin/sh\necho \"$*\" > " << report().string() << ".tmp\nmv " << report().string()
                        << ".tmp " << report().string() << "\n";
    fs::permissions(path, fs::perms::owner_all);
    fs::remove(report());
    return path;
  }
  // The stub's arguments once it ran; empty until then.
  std::string steam_args() const {
    std::ifstream in(report());
    std::string args;
    std::getline(in, args);
    return args;
  }
  bool steam_ran() const { return test::eventually([&] { return fs::exists(report()); }); }

 private:
  fs::path report() const { return folder_ / "steam-args.txt"; }

  fs::path folder_;
  test::WindowManagerProcess window_manager_;
  isolation::X11WindowMinimiser observer_;
  std::unique_ptr<test::TestWindows> windows_;
  uint32_t editor_ = 0;
};

class IsolationEndToEnd : public SessionEndToEnd {
 protected:
  void SetUp() override {
    SessionEndToEnd::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(desktop_.open(xvfb_.display_name(), work_.path()));
  }
  void TearDown() override {
    desktop_.close();
    SessionEndToEnd::TearDown();
  }
  IsolatedDesktop desktop_;
};

TEST_F(IsolationEndToEnd, TheDesktopIsIsolatedWhileStreamingAndPutBackHoweverTheSessionEnds) {
  enum class Ending { kEndSession, kLauncherKilled, kInterrupt, kCrash };
  struct Case {
    const char* name;
    Ending ending;
    const char* ended_line;
  };
  const Case cases[] = {
      {"end_session", Ending::kEndSession, "Client requested end_session"},
      {"launcher killed", Ending::kLauncherKilled, "Launcher disconnected — ending session"},
      {"Ctrl+C", Ending::kInterrupt, "Session ending — cleaning up..."},
      {"crash", Ending::kCrash, "Fatal crash: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(agent_.exe().parent_path() / "agent.log");  // this run's lines only
    auto agent = start_agent({"--hide-desktop", "--launch-steam", "--steam-path", desktop_.write_stub_steam().string(),
                              "--steam-app-id", "570"});
    std::vector<std::string> launcher_args{"--token", kToken, "--duration", "3"};
    if (c.ending != Ending::kEndSession) launcher_args = {"--token", kToken, "--duration", "30", "--no-end-session"};
    auto launcher = start_launcher(launcher_args);

    ASSERT_TRUE(test::eventually([&] { return agent_logged("info", "Video NAT traversal complete"); }, 30s))
        << agent_.log();
    // The window manager applies the minimise request in its own time.
    EXPECT_TRUE(test::eventually([&] { return desktop_.editor_minimised(); })) << agent_.log();
    EXPECT_TRUE(agent_logged("info", "SessionIsolation: minimized 1 application windows")) << agent_.log();
    EXPECT_TRUE(desktop_.steam_ran());
    EXPECT_EQ(desktop_.steam_args(), "steam://rungameid/570");

    if (c.ending == Ending::kLauncherKilled) ::kill(static_cast<pid_t>(launcher->pid()), SIGKILL);
    if (c.ending == Ending::kInterrupt) agent->interrupt();
    if (c.ending == Ending::kCrash) ::kill(static_cast<pid_t>(agent->pid()), SIGSEGV);
    const auto exit = agent->wait_for(30s);
    ASSERT_TRUE(exit.has_value()) << agent_.log();
    if (c.ending == Ending::kCrash) {
      EXPECT_EQ(exit->term_signal, SIGSEGV);
      EXPECT_NE(agent_.log().find(c.ended_line), std::string::npos) << agent_.log();
    } else {
      EXPECT_EQ(exit->exit_code, 0) << agent_.log();
      EXPECT_TRUE(agent_logged("info", c.ended_line)) << agent_.log();
      EXPECT_TRUE(agent_logged("info", "SessionIsolation: restored 1 windows")) << agent_.log();
    }
    EXPECT_TRUE(test::eventually([&] { return desktop_.editor_shown(); }));
  }
}

// Through the backend: prepare_session's session_isolation asks for it, and
// Steam is the stub on the agent's PATH.
class IsolationBackendEndToEnd : public BackendEndToEnd {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    agent_env_.push_back("PATH=" + (work_.path() / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    BackendEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(desktop_.open(xvfb_.display_name(), work_.path()));
    desktop_.write_stub_steam();
  }
  void TearDown() override {
    desktop_.close();
    BackendEndToEnd::TearDown();
  }
  IsolatedDesktop desktop_;
};

TEST_F(IsolationBackendEndToEnd, PrepareSessionsIsolationSettingsIsolateAndTheEndPutsBack) {
  prepare("iso1", {{"session_isolation", {{"hide_desktop", true}, {"launch_steam", true}, {"steam_app_id", "570"}}}});
  auto launcher = launch({"--token", kToken, "--duration", "30", "--no-end-session"});
  ASSERT_TRUE(wait_for("session_ready", "iso1")) << agent_.log();
  ASSERT_TRUE(test::eventually([&] { return desktop_.editor_minimised(); }, 30s)) << agent_.log();
  EXPECT_TRUE(desktop_.steam_ran());
  EXPECT_EQ(desktop_.steam_args(), "steam://rungameid/570");
  ASSERT_TRUE(backend_.send_json({{"type", "terminate_session"}, {"session_id", "iso1"}}));
  ASSERT_TRUE(wait_for("session_ended", "iso1")) << agent_.log();
  EXPECT_TRUE(test::eventually([&] { return desktop_.editor_shown(); }));
  EXPECT_TRUE(agent_logged("info", "SessionIsolation: restored 1 windows")) << agent_.log();
}

}  // namespace
}  // namespace vn
