/*
 * Builds a throwaway Wine prefix for tests. It finds the wine and wineserver programs by a fixed
 * preference order, runs wineboot inside a temporary folder, and uses wineserver -k and -w to end
 * and wait out the prefix's processes. Every child process gets environment(), which points
 * WINEPREFIX at the folder. stop() ends the session before the folder is deleted.
 */
#include "support/wine_prefix_linux.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/process.h"

namespace vn::test {
namespace {

using namespace std::chrono_literals;

// Debian's wine64 package puts its programs in /usr/lib/wine only.
std::string first_executable(std::initializer_list<const char*> candidates) {
  for (const char* path : candidates) {
    // The first candidate this process may execute wins, and an empty string means none was found.
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

std::string find_wine() { return first_executable({"/usr/bin/wine64", "/usr/lib/wine/wine64", "/usr/bin/wine"}); }
std::string find_wineserver() {
  return first_executable({"/usr/bin/wineserver", "/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"});
}

}  // namespace

WinePrefix::~WinePrefix() { stop(); }

bool WinePrefix::available() { return !find_wine().empty() && !find_wineserver().empty(); }

bool WinePrefix::boot(const std::string& display) {
  // Clears any earlier prefix, so each boot starts from a new folder.
  stop();
  wine_ = find_wine();
  wineserver_ = find_wineserver();
  if (wine_.empty() || wineserver_.empty()) {
    error_ = "Wine is not installed (scripts/run-wine-tests.sh installs wine64)";
    return false;
  }
  folder_ = std::make_unique<TempDir>();
  prefix_ = (folder_->path() / "prefix").string();
  ChildProcess boot(wine_, {"wineboot", "-i"}, folder_->path().string(), environment(display));
  const auto booted = boot.wait_for(300s);
  // An empty result means the 300 s bound ran out, and a nonzero code means wineboot failed. Both
  // cases set error_.
  if (!booted || booted->exit_code != 0) {
    error_ = booted ? "wineboot failed with exit code " + std::to_string(booted->exit_code) : "wineboot hung";
    // Kills whatever the failed boot left running. The folder stays until stop() or destruction.
    end_session();
    return false;
  }
  // wineboot returns before the prefix's registry is written out.
  ChildProcess wait(wineserver_, {"-w"}, folder_->path().string(), environment(display));
  // `wineserver -w` blocks until the server exits. Its result is ignored, so after 120 s the boot
  // still reports success.
  wait.wait_for(120s);
  return true;
}

void WinePrefix::end_session() const {
  // Returns early when the prefix was never booted or no wineserver was found, which keeps stop()
  // cheap on a fresh object.
  if (prefix_.empty() || wineserver_.empty()) return;
  // An empty display adds no DISPLAY variable, so the session can be ended without naming one.
  ChildProcess kill(wineserver_, {"-k"}, folder_->path().string(), environment(""));
  kill.wait_for(30s);
  ChildProcess wait(wineserver_, {"-w"}, folder_->path().string(), environment(""));
  wait.wait_for(30s);
}

void WinePrefix::stop() {
  end_session();
  // end_session() runs first because the server's processes still use the prefix inside the folder
  // being removed.
  prefix_.clear();
  folder_.reset();
}

std::vector<std::string> WinePrefix::environment(const std::string& display) const {
  std::vector<std::string> env{"WINEPREFIX=" + prefix_, "WINEARCH=win64", "WINEDEBUG=-all",
                               // No Mono or Gecko installers, no menu entries.
                               "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"};
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

}  // namespace vn::test
