#pragma once

// The Windows agent (agent.exe of a Windows build) under Wine as the host,
// with the Linux launcher, painter and test backend as its peers on a private
// Xvfb display that Wine draws on. The Windows build's folder comes from
// VN_WINDOWS_BUILD (scripts/test.sh sets it in its Wine stage); without it the
// tests skip. One fresh Wine prefix serves the whole program; each test ends
// its Wine processes, so that the next one starts Wine on its own display.
#include <cstdlib>

#include "e2e/backend_e2e_fixture_linux.h"
#include "support/wine_prefix_linux.h"

namespace vn {

// The Windows build's folder, or empty when VN_WINDOWS_BUILD is not set.
inline fs::path windows_build() {
  const char* dir = std::getenv("VN_WINDOWS_BUILD");
  return dir != nullptr && dir[0] != '\0' ? fs::path(dir) : fs::path();
}

// The program's Wine prefix, booted once before the first test.
class WineEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (windows_build().empty()) return;
    booted_ = prefix_.boot("");
  }
  void TearDown() override { prefix_.stop(); }

  // Registered on first use, which must come before the tests run (the test
  // file calls it at namespace scope).
  static WineEnvironment& get() {
    static auto* environment = static_cast<WineEnvironment*>(testing::AddGlobalTestEnvironment(new WineEnvironment));
    return *environment;
  }
  bool booted() const { return booted_; }
  const test::WinePrefix& prefix() const { return prefix_; }

  // agent.exe started by Wine in the prefix. No sound server: the session
  // must say why it streams without sound, whatever the machine has.
  AgentUnderTest agent() const {
    std::vector<std::string> env = prefix_.environment("");
    env.push_back("PULSE_SERVER=unix:/nonexistent/vn-no-sound-server");
    return {windows_build() / "agent" / "agent.exe", {prefix_.wine()}, env};
  }

 private:
  test::WinePrefix prefix_;
  bool booted_ = false;
};

inline const char* const kNoWindowsBuild =
    "VN_WINDOWS_BUILD is not set (the Wine stage of scripts/test.sh sets it to the Windows build)";

// An end-to-end fixture (SessionEndToEnd or BackendEndToEnd) with agent.exe
// under Wine as its agent: skipped without a Windows build, failed when the
// build has no agent.exe or the prefix did not boot. Its Wine processes end
// after the fixture's own end (which stops the agent it started).
template <typename Fixture>
class OnWine : public Fixture {
 protected:
  OnWine() : Fixture(WineEnvironment::get().agent()) {}

  void SetUp() override {
    if (windows_build().empty()) GTEST_SKIP() << kNoWindowsBuild;
    ASSERT_TRUE(fs::exists(windows_build() / "agent" / "agent.exe")) << "no agent.exe in " << windows_build();
    ASSERT_TRUE(WineEnvironment::get().booted()) << WineEnvironment::get().prefix().error();
    Fixture::SetUp();
  }
  void TearDown() override {
    Fixture::TearDown();
    WineEnvironment::get().prefix().end_session();
  }
};

using WineEndToEnd = OnWine<SessionEndToEnd>;
using WineBackendEndToEnd = OnWine<BackendEndToEnd>;

}  // namespace vn
