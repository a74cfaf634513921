#include "support/pulse_server_linux.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

extern char** environ;

namespace vn::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kToneRate = 48000;
constexpr uint32_t kToneChannels = 2;

// True when a client can connect to the unix socket at `path` now.
bool socket_accepts(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

// The parent's environment with `overrides` ("NAME=value") in place of the
// variables of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const auto& override_entry : overrides) replaced = replaced || override_entry.starts_with(name);
    if (!replaced) result.push_back(text);
  }
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Starts `args` (found on the PATH) with `env`, its standard input from
// `stdin_fd` (or /dev/null when negative) and its output on /dev/null. The
// process id, or -1.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, int stdin_fd = -1) {
  // Built before fork: the child of a threaded process only execs.
  std::vector<char*> argv = pointers_to(args);
  std::vector<char*> envp = pointers_to(env);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(stdin_fd >= 0 ? stdin_fd : null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
  }
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

// The exit status of `pid` once it ends; empty when a signal ended it.
std::optional<int> wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace

PulseServer::~PulseServer() { stop(); }

bool PulseServer::start() {
  stop();
  folder_ = std::make_unique<TempDir>();
  const std::string folder = folder_->path().string();
  socket_path_ = folder + "/native";

  // No configuration files (-n), no idle exit, no shared memory (the server
  // runs as another "user" when the tests run as root), anonymous clients.
  std::vector<std::string> args{
      "pulseaudio",
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "--disable-shm=yes",
      "--log-target=stderr",
      std::string("--load=module-null-sink sink_name=") + kSinkName,
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_path_,
  };
  const pid_t pid = spawn(args, environment_with({"XDG_RUNTIME_DIR=" + folder, "HOME=" + folder}));
  if (pid < 0) return false;
  pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!socket_accepts(socket_path_)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // reaped
      stop();
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      return false;
    }
    usleep(20'000);
  }
  return true;
}

void PulseServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  folder_.reset();
  socket_path_.clear();
}

bool PulseServer::suspend_sink(bool suspend) {
  if (!running()) return false;
  const pid_t pid = spawn({"pactl", "--server=" + server_address(), "suspend-sink", kSinkName, suspend ? "1" : "0"},
                          environment_with({}));
  return pid > 0 && wait_exit(pid) == 0;
}

TonePlayer::~TonePlayer() { stop(); }

bool TonePlayer::start(const std::string& server, double frequency_hz, float amplitude) {
  stop();
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  // 100 ms of latency: short enough for a quick stop, long enough that a busy
  // machine rarely lets the stream run dry.
  pid_ = spawn({"pacat", "--server=" + server, "--playback", "--raw", "--format=float32le",
                "--rate=" + std::to_string(kToneRate), "--channels=" + std::to_string(kToneChannels),
                "--latency-msec=100", "--client-name=vn-test", "--stream-name=tone"},
               environment_with({}), pipe_fds[0]);
  ::close(pipe_fds[0]);
  if (pid_ < 0) {
    ::close(pipe_fds[1]);
    return false;
  }
  pipe_fd_ = pipe_fds[1];
  stopping_.store(false);
  thread_ = std::thread(&TonePlayer::play, this, frequency_hz, amplitude);
  return true;
}

void TonePlayer::stop() {
  stopping_.store(true);
  // Ending the player first fails a write the thread may be blocked in.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_exit(pid_);
    pid_ = -1;
  }
  if (thread_.joinable()) thread_.join();
  if (pipe_fd_ >= 0) {
    ::close(pipe_fd_);
    pipe_fd_ = -1;
  }
}

void TonePlayer::play(double frequency_hz, float amplitude) {
  // A write to the ended player fails with EPIPE instead of raising SIGPIPE.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  constexpr uint32_t kChunkFrames = kToneRate / 100;  // 10 ms per write
  std::vector<float> chunk(kChunkFrames * kToneChannels);
  const double step = 2.0 * std::numbers::pi * frequency_hz / kToneRate;
  double phase = 0.0;
  while (!stopping_.load()) {
    for (uint32_t frame = 0; frame < kChunkFrames; ++frame) {
      const float value = amplitude * static_cast<float>(std::sin(phase));
      for (uint32_t channel = 0; channel < kToneChannels; ++channel) chunk[frame * kToneChannels + channel] = value;
      phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
    }
    // The pipe paces the writes: the player reads as fast as the server plays.
    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.data());
    size_t left = chunk.size() * sizeof(float);
    while (left > 0) {
      const ssize_t written = ::write(pipe_fd_, bytes, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      bytes += written;
      left -= static_cast<size_t>(written);
    }
  }
}

}  // namespace vn::test
