#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"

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
  // then delivers nothing at all (through `pactl`). False when the server did
  // not confirm.
  bool suspend_sink(bool suspend);

 private:
  pid_t pid_ = -1;
  std::unique_ptr<TempDir> folder_;
  std::string socket_path_;
};

// Plays a sine tone (48000 Hz float stereo, both channels alike) to the
// default sink of a server through a `pacat` process, fed from a thread of its
// own and paced by the server, until stop() or destruction. The sound comes
// from another process, as a game's would, and no sound-server client runs in
// the test process beside the capture under test.
class TonePlayer {
 public:
  TonePlayer() = default;
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  // Starts playing to `server` (a PULSE_SERVER string). False when the
  // player could not start. Stops a tone played before.
  bool start(const std::string& server, double frequency_hz, float amplitude);
  // Ends the player and joins the thread. Harmless twice.
  void stop();

 private:
  void play(double frequency_hz, float amplitude);

  pid_t pid_ = -1;
  int pipe_fd_ = -1;  // the player's standard input
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace vn::test
