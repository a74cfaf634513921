/*
 * A fixture that runs the agent under a test backend in this process. SetUp starts the backend and
 * a moving-bars painter, then starts the agent aimed at the backend's port. It waits for the
 * agent's "register" message before a test body runs. prepare sends a prepare_session message for
 * a session. wait_for picks the reply of one type for that session. launch runs the launcher on
 * another thread. TearDown interrupts the agent and demands a clean exit before the backend is
 * stopped.
 */
#pragma once

// The agent run by a backend: the test backend in the test process, the
// agent, the reference launcher and the screen painter as real processes.
#include <sodium.h>

#include <future>

#include "core/base/agent_config.h"
#include "e2e/e2e_fixture_linux.h"
#include "test_backend.h"

namespace vn {

inline const std::string kAgentToken = "srv-e2e.signature";

class BackendEndToEnd : public SessionEndToEnd {
 protected:
  BackendEndToEnd() = default;
  explicit BackendEndToEnd(const AgentUnderTest& agent) : SessionEndToEnd(agent) {}

  void SetUp() override {
    // sodium_init returns a negative value only on failure. It runs first, before the base starts
    // Xvfb.
    ASSERT_GE(sodium_init(), 0);
    SessionEndToEnd::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(backend_.start());
    paint("");
    agent_process_ = start_agent({"--saas-host", "127.0.0.1", "--saas-port", std::to_string(backend_.port()),
                                  "--agent-token", kAgentToken, "--public-ip", "203.0.113.9"});
    // The "register" message shows the agent has connected to the backend, so tests can send
    // messages right away.
    ASSERT_TRUE(backend_.wait_type("register", 30s)) << agent_.log();
  }

  void TearDown() override {
    if (agent_process_) {
      agent_process_->interrupt();
      const auto exit = agent_process_->wait_for(30s);
      EXPECT_TRUE(exit.has_value()) << agent_.log();
      // exit is only dereferenced once the wait has returned a value, so a hung agent fails the
      // check above without crashing the test.
      if (exit) {
        EXPECT_EQ(exit->exit_code, 0);
      }
      EXPECT_TRUE(agent_logged("info", "Agent stopped cleanly")) << agent_.log();
      EXPECT_TRUE(agent_logged("info", "SaasConnector: stopped")) << agent_.log();
    }
    backend_.stop();
    SessionEndToEnd::TearDown();
  }

  void prepare(const std::string& session_id, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json message = {{"type", "prepare_session"},
                              {"session_id", session_id},
                              {"session_token_sha256", token_sha256_hex(kToken)},
                              {"constraints", {{"resolution", "320x240"}, {"max_fps", 30}, {"bitrate_kbps", 1500}}}};
    // update overwrites top-level keys, so extra can replace the constraints or add fields.
    message.update(extra);
    ASSERT_TRUE(backend_.send_json(message));
  }

  std::optional<tools::ReceivedMessage> wait_for(const std::string& type, const std::string& session_id,
                                                 std::chrono::milliseconds timeout = 60s) {
    return backend_.wait_message(
        [&](const tools::ReceivedMessage& m) { return m.type == type && m.json.value("session_id", "") == session_id; },
        timeout);
  }

  std::future<LauncherRun> launch(const std::vector<std::string>& args) {
    // args is copied into the task, but this is captured, so the fixture must outlive the returned
    // future.
    return std::async(std::launch::async, [this, args] { return run_launcher(args); });
  }

  // The backend expects the same token that SetUp passes to the agent.
  tools::TestBackend backend_{tools::TestBackendOptions{.agent_token = kAgentToken}};
  std::unique_ptr<test::ChildProcess> agent_process_;
};

}  // namespace vn
