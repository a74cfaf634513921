/*
 * Entry point: installs the crash handler and logging, then runs the agent, turning any escaping
 * exception into a critical log line and exit status 1, then flushes the log and signals exit.
 */
#include <spdlog/spdlog.h>

#include <exception>

#include "core/agent_main.h"
#include "core/base/crash_handler.h"
#include "core/base/logging.h"
#include "core/base/run_flag.h"

namespace {

int run_agent(int argc, char** argv) {
  try {
    return vn::main_inner(argc, argv);
  } catch (const std::exception& e) {
    // Logged only when a default logger exists; the status is 1 either way.
    if (auto logger = spdlog::default_logger_raw()) logger->critical("Fatal crash: unhandled std::exception: {}", e.what());
  } catch (...) {
    if (auto logger = spdlog::default_logger_raw()) logger->critical("Fatal crash: unhandled unknown exception");
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  vn::install_crash_handler();
  vn::setup_logging();
  const int status = run_agent(argc, argv);
  if (auto logger = spdlog::default_logger_raw()) logger->flush();
  // A console that is closing waits for this before Windows ends the process.
  vn::notify_agent_exiting();
  return status;
}
