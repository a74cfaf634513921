#include "support/pulse_server_linux.h"

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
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
  std::vector<std::string> env = environment_with({"XDG_RUNTIME_DIR=" + folder, "HOME=" + folder});
  // Built before fork: the child of a threaded process only execs.
  std::vector<char*> argv = pointers_to(args);
  std::vector<char*> envp = pointers_to(env);

  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    execvpe("pulseaudio", argv.data(), envp.data());
    _exit(127);
  }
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
  struct Reply {
    bool done = false;
    bool success = false;
  } reply;
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "vn-test-control");
  const std::string address = server_address();
  // Blocking iterations: the server is ours and local, and a dead one fails
  // the context at once.
  const auto run_until = [&](const auto& done) {
    while (!done() && PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      if (pa_mainloop_iterate(loop, 1, nullptr) < 0) return;
    }
  };
  if (pa_context_connect(context, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    run_until([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
    pa_operation* operation = nullptr;
    if (pa_context_get_state(context) == PA_CONTEXT_READY) {
      operation = pa_context_suspend_sink_by_name(
          context, kSinkName, suspend ? 1 : 0,
          [](pa_context*, int success, void* data) {
            auto* answer = static_cast<Reply*>(data);
            answer->done = true;
            answer->success = success != 0;
          },
          &reply);
    }
    if (operation != nullptr) {
      run_until([&] { return reply.done; });
      pa_operation_unref(operation);
    }
    pa_context_disconnect(context);
  }
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return reply.success;
}

TonePlayer::~TonePlayer() { stop(); }

bool TonePlayer::start(const std::string& server, double frequency_hz, float amplitude) {
  stop();
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kToneRate, static_cast<uint8_t>(kToneChannels)};
  // A short buffer (~40 ms) so that each write blocks briefly and stop() is quick.
  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = kToneRate / 25 * kToneChannels * sizeof(float);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  stream_ = pa_simple_new(server.c_str(), "vn-test", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr, &attributes,
                          &error);
  if (stream_ == nullptr) return false;
  stopping_.store(false);
  thread_ = std::thread(&TonePlayer::play, this, frequency_hz, amplitude);
  return true;
}

void TonePlayer::stop() {
  if (thread_.joinable()) {
    stopping_.store(true);
    thread_.join();
  }
  if (stream_ != nullptr) {
    pa_simple_free(stream_);
    stream_ = nullptr;
  }
}

void TonePlayer::play(double frequency_hz, float amplitude) {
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
    int error = 0;
    if (pa_simple_write(stream_, chunk.data(), chunk.size() * sizeof(float), &error) < 0) return;
  }
}

}  // namespace vn::test
