#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "link_shaper.h"

namespace vn::link_emulator {

// Drops that happen around the shaper, in the relays.
struct RelayDrops {
  uint64_t no_peer = 0;
  uint64_t send_failures = 0;
};

// "passed 120 (153600 bytes), delay mean 40.2 ms, max 55.1 ms, queued 3 (max 12.0 ms),
// dropped 4: random 0, burst 4, queue full 0, no peer 0, send failed 0"
std::string counters_line(const ShaperCounters& counters, const RelayDrops& drops = {});
nlohmann::json counters_json(const ShaperCounters& counters, const RelayDrops& drops = {});

}  // namespace vn::link_emulator
