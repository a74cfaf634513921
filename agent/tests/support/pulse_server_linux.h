#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"

struct pa_simple;

namespace vn::test {

// A private PulseAudio server for one test: no configuration files, one null
// sink (the default sink, so its monitor is what loopback capture records),
// the native protocol on a socket in a temporary folder that is also the
// server's runtime folder and home. Point PULSE_SERVER at server_address() to
// use it. Stopped with the object.
class PulseServer {
 public:
  static constexpr const char* kSinkName = "vn_test_sink";

  PulseServer() = default;
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts `pulseaudio` and waits (up to 30 s) until its socket accepts
  // connections. False when it could not start (not installed, exited).
  // Stops a server started before.
  bool start();
  // Terminates the server (SIGTERM, then waits for it). Harmless twice.
  void stop();

  bool running() const { return pid_ > 0; }
  // "unix:<socket path>", for PULSE_SERVER or a client's server argument.
  std::string server_address() const { return "unix:" + socket_path_; }

  // Suspends (or resumes) the null sink and with it its monitor source, which
  // then delivers nothing at all. False when the server did not confirm.
  bool suspend_sink(bool suspend);

 private:
  pid_t pid_ = -1;
  std::unique_ptr<TempDir> folder_;
  std::string socket_path_;
};

// Plays a sine tone (48000 Hz float stereo, both channels alike) to the
// default sink of a server from a thread of its own, paced by the server,
// until stop() or destruction.
class TonePlayer {
 public:
  TonePlayer() = default;
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  // Connects to `server` (a PULSE_SERVER string) and starts playing. False
  // when the server refused the stream. Stops a tone played before.
  bool start(const std::string& server, double frequency_hz, float amplitude);
  // Joins the thread and closes the stream. Harmless twice.
  void stop();

 private:
  void play(double frequency_hz, float amplitude);

  pa_simple* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace vn::test
