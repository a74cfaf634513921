// The link emulator program: see tools/README.md.
#include <spdlog/spdlog.h>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emulator_options.h"
#include "tcp_relay.h"
#include "udp_relay.h"

using namespace vn::link_emulator;

namespace {

// Exit codes as printed by usage_text.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

nlohmann::json link_json(const LinkDirection& d) {
  return {{"delay_ms", d.delay_ms},     {"jitter_ms", d.jitter_ms}, {"reorder", d.reorder},
          {"loss_percent", d.loss_percent}, {"mean_burst", d.mean_burst}, {"rate_mbit", d.rate_mbit},
          {"queue_ms", d.queue_ms}};
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program name, is not an option.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = parse_options(args);
  if (parsed.help) {
    std::cout << usage_text();
    return kExitOk;
  }
  // No options and no help means a parse error: report it with the usage on stderr and exit 2.
  if (!parsed.options) {
    std::cerr << "link_emulator: " << parsed.error << "\n\n" << usage_text();
    return kExitUsage;
  }
  const Options& options = *parsed.options;
  const LinkProfile& link = options.link;

  std::vector<UdpMapping> udp;
  // The relay takes one list, with --udp entries first; the printing loop reads the relay's ports
  // by the same index.
  for (const auto& [list, kind] : {std::pair{&options.udp, UdpMappingKind::kLauncherFirst},
                                   std::pair{&options.udp_down, UdpMappingKind::kAgentFirst}}) {
    for (const PortMapping& m : *list) {
      udp.push_back({.kind = kind,
                     .listen_address = options.listen_address,
                     .listen_port = m.listen_port,
                     .target_host = m.target_host,
                     .target_port = m.target_port});
    }
  }
  std::vector<TcpMapping> tcp;
  for (const PortMapping& m : options.tcp) {
    tcp.push_back({.listen_address = options.listen_address,
                   .listen_port = m.listen_port,
                   .target_host = m.target_host,
                   .target_port = m.target_port});
  }

  // Before any relay thread starts, so that a signal never meets the default action.
  asio::io_context io;
  asio::signal_set signals(io, SIGINT, SIGTERM);

  std::cout << "link_emulator: profile " << link.name << "\n  down " << describe(link.down) << "\n  up   "
            << describe(link.up) << "\n";
  // Both relays draw their loss and jitter from the same seed.
  UdpRelay udp_relay(link, options.seed);
  TcpRelay tcp_relay(link, options.seed);
  // A relay is opened only when it has mappings; a socket that cannot be set up exits with 1.
  if (!udp.empty() && !udp_relay.open(udp)) return kExitFailure;
  if (!tcp.empty() && !tcp_relay.open(tcp)) return kExitFailure;
  for (size_t i = 0; i < udp.size(); ++i) {
    // The relay's listen port is printed, since 0 asked for any free port.
    std::cout << "  udp " << udp[i].listen_address << ":" << udp_relay.listen_port(i) << " -> " << udp[i].target_host
              << ":" << udp[i].target_port << " (outside port " << udp_relay.outside_port(i) << ")\n";
  }
  for (size_t i = 0; i < tcp.size(); ++i) {
    std::cout << "  tcp " << tcp[i].listen_address << ":" << tcp_relay.listen_port(i) << " -> " << tcp[i].target_host
              << ":" << tcp[i].target_port << "\n";
  }
  // Flushed so the ports are visible before io.run blocks.
  std::cout << std::flush;
  if (options.rebind_after_s && !udp.empty()) {
    // Seconds become whole milliseconds by truncation: 2.5 gives 2500 ms.
    udp_relay.rebind_after(std::chrono::milliseconds(static_cast<int64_t>(*options.rebind_after_s * 1000.0)));
  }
  if (options.clean_after_s) {
    udp_relay.stop_loss_after(std::chrono::milliseconds(static_cast<int64_t>(*options.clean_after_s * 1000.0)));
  }

  asio::steady_timer stop_timer(io);
  // Stays "interrupted" unless the stop timer fires first.
  std::string end_reason = "interrupted";
  // A signal cancels the stop timer, whose handler then sees an error and leaves end_reason alone.
  signals.async_wait([&](const asio::error_code& error, int) {
    // An error here means the timer path cancelled the wait.
    if (error) return;
    stop_timer.cancel();
  });
  if (options.seconds > 0) {
    // In microseconds: 1.5 s gives 1500000.
    stop_timer.expires_after(std::chrono::microseconds(static_cast<int64_t>(options.seconds * 1e6)));
    stop_timer.async_wait([&](const asio::error_code& error) {
      if (error) return;
      end_reason = "time reached";
      // Cancelling the signal wait leaves io with nothing pending, so io.run returns.
      signals.cancel();
    });
  }
  // Returns once a signal or the stop timer has ended both waits; with --seconds 0 only a signal
  // ends it.
  io.run();

  // Closed first so the summaries below cover the whole run.
  udp_relay.close();
  tcp_relay.close();
  std::cout << "link_emulator: " << end_reason << "\n" << udp_relay.summary() << tcp_relay.summary() << std::flush;

  if (!options.summary_json_path.empty()) {
    const nlohmann::json summary = {
        {"profile", {{"name", link.name}, {"down", link_json(link.down)}, {"up", link_json(link.up)}}},
        {"seed", options.seed},
        {"end_reason", end_reason},
        {"udp", udp_relay.summary_json()},
        {"tcp", tcp_relay.summary_json()},
    };
    // Written only with --summary-json, indented by two spaces, after the text summary.
    std::ofstream file(options.summary_json_path);
    file << summary.dump(2) << "\n";
    // A failed write exits with 1 even though the relays ran normally.
    if (!file) {
      spdlog::error("cannot write the summary to {}", options.summary_json_path);
      return kExitFailure;
    }
  }
  return kExitOk;
}
