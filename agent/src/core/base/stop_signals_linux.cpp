/*
 * SIGINT and SIGTERM both call request_agent_stop; notify_agent_exiting does nothing, since no
 * handler waits.
 */
#include <csignal>

#include "core/base/run_flag.h"

namespace vn {
namespace {

extern "C" void on_stop_signal(int) { request_agent_stop(); }

}  // namespace

void install_stop_signal_handler() {
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
}

void notify_agent_exiting() {}

}  // namespace vn
