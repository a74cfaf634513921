#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace vn::link_emulator {

// An independent seed for stream `stream` of a relay seeded with `seed`
// (SplitMix64), so each direction of each mapping draws its own sequence.
constexpr uint64_t derive_seed(uint64_t seed, uint64_t stream) {
  uint64_t z = seed + 0x9E3779B97F4A7C15ull * (stream + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// "host:port" for logs and summaries.
inline std::string endpoint_text(const std::string& host, uint16_t port) { return fmt::format("{}:{}", host, port); }

}  // namespace vn::link_emulator
