/*
 * Locates the Steam executable on Linux and starts it detached from the agent.
 * find_steam_executable passes the configured path and a $PATH lookup as given candidates, and the
 * home-directory script as a probed one, to choose_steam_executable. start_detached forks twice:
 * an intermediate process starts a new session, forks the program, reports its pid over a
 * close-on-exec pipe and exits, and the caller reaps only that intermediate.
 */
#include "isolation/steam_process_linux.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "isolation/steam_launch.h"

namespace vn::isolation {
namespace {

bool is_executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// `name` in the folders of $PATH, or empty.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Without PATH, nothing is searched; there is no default folder list.
  if (path == nullptr) return {};
  std::stringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    // Empty entries are skipped rather than taken as the current directory.
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (is_executable(candidate)) return candidate;
  }
  return {};
}

// Closes every descriptor from 3 up. Async-signal-safe (between fork and exec).
void close_inherited_descriptors() {
#ifdef SYS_close_range
  // close_range closes 3 through the maximum in one call; when it fails, the loop below closes
  // descriptors one at a time.
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  const long limit = sysconf(_SC_OPEN_MAX);
  // Falls back to 1024 when sysconf reports no limit.
  for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

std::string find_steam_executable(const std::string& steam_path) {
  const char* home = std::getenv("HOME");
  const std::string home_script = home != nullptr ? std::string(home) + "/.steam/steam/steam.sh" : std::string();
  // on_path has already checked that its result is executable, and its empty result for no match
  // is skipped as a given candidate.
  const auto chosen = choose_steam_executable({steam_path, on_path("steam")}, {home_script}, is_executable);
  return chosen.value_or(std::string());
}

pid_t start_detached(const std::string& executable, const std::string& target) {
  // Built before fork: the children of a threaded process only exec.
  std::vector<std::string> args{executable};
  if (!target.empty()) args.push_back(target);
  std::vector<char*> argv;
  // argv points into args, so args must stay alive until execv; both live in this frame across the
  // fork.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int report[2];  // the intermediate process tells the program's pid here
  // With O_CLOEXEC, neither pipe end survives into the executed program.
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t intermediate = fork();
  if (intermediate < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (intermediate == 0) {
    // The new session also detaches the program from any controlling terminal of the agent.
    setsid();
    const pid_t program = fork();
    if (program == 0) {
      const int null_fd = open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
      }
      close_inherited_descriptors();
      execv(argv[0], argv.data());
      // Reached only when execv fails.
      _exit(127);
    }
    // If the inner fork failed, program is -1 and the parent receives -1; the exit status then
    // reports failure.
    const ssize_t written = write(report[1], &program, sizeof(program));
    _exit(written == sizeof(program) && program > 0 ? 0 : 1);
  }
  ::close(report[1]);
  pid_t program = -1;
  ssize_t got = 0;
  // The write end is closed in this process, so read returns 0 if the intermediate exits without
  // writing, and the function returns -1.
  do {
    got = read(report[0], &program, sizeof(program));
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  // Reaps the intermediate so it does not remain a zombie; the program was never this process's
  // child.
  while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  return got == sizeof(program) ? program : -1;
}

}  // namespace vn::isolation
