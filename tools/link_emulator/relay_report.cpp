/*
 * Formats a shaper's counters, together with the drops the relays count outside the shaper, either
 * as one log line or as a JSON object.
 */
#include "relay_report.h"

#include <fmt/format.h>

namespace vn::link_emulator {

std::string counters_line(const ShaperCounters& c, const RelayDrops& drops) {
  std::string line = fmt::format("passed {} ({} bytes), delay mean {:.1f} ms, max {:.1f} ms, queued {} (max {:.1f} ms)",
                                 c.passed, c.bytes_passed, c.mean_delay_ms(), c.max_delay_us / 1000.0, c.queued,
                                 c.max_queue_delay_us / 1000.0);
  // The total counts the relays' own drops as well as the shaper's.
  const uint64_t dropped = c.dropped() + drops.no_peer + drops.send_failures;
  line += fmt::format(", dropped {}", dropped);
  // The breakdown by cause is added only when there is at least one drop.
  if (dropped > 0) {
    line += fmt::format(": random {}, burst {}, queue full {}, no peer {}, send failed {}", c.dropped_random,
                        c.dropped_burst, c.dropped_queue_full, drops.no_peer, drops.send_failures);
  }
  return line;
}

// Every key is present whatever the counts; times are converted from microseconds to milliseconds.
nlohmann::json counters_json(const ShaperCounters& c, const RelayDrops& drops) {
  return {
      {"offered", c.offered},
      {"passed", c.passed},
      {"bytes", c.bytes_passed},
      {"delay_mean_ms", c.mean_delay_ms()},
      {"delay_max_ms", c.max_delay_us / 1000.0},
      {"queued", c.queued},
      {"queue_delay_max_ms", c.max_queue_delay_us / 1000.0},
      {"dropped_random", c.dropped_random},
      {"dropped_burst", c.dropped_burst},
      {"dropped_queue_full", c.dropped_queue_full},
      {"dropped_no_peer", drops.no_peer},
      {"send_failures", drops.send_failures},
  };
}

}  // namespace vn::link_emulator
