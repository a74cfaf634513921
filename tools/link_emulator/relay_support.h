#pragma once

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>

#include <cstdint>
#include <optional>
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

// A mapping's two ends as sockets need them: the target's first IPv4
// endpoint and the listening address. Empty, with a log line naming the
// relay (`kind`, "udp" or "tcp"), when the target does not resolve or the
// address is not one.
template <typename Protocol>
struct MappingEnds {
  typename Protocol::endpoint target;
  asio::ip::address listen;
};

template <typename Protocol>
std::optional<MappingEnds<Protocol>> resolve_mapping_ends(asio::io_context& io, const char* kind,
                                                          const std::string& target_host, uint16_t target_port,
                                                          const std::string& listen_address) {
  asio::error_code ec;
  typename Protocol::resolver resolver(io);
  const auto targets = resolver.resolve(Protocol::v4(), target_host, std::to_string(target_port), ec);
  if (ec || targets.empty()) {
    spdlog::error("{} relay: cannot resolve {}: {}", kind, endpoint_text(target_host, target_port),
                  ec ? ec.message() : "no IPv4 address");
    return std::nullopt;
  }
  MappingEnds<Protocol> ends;
  ends.target = targets.begin()->endpoint();
  ends.listen = asio::ip::make_address(listen_address, ec);
  if (ec) {
    spdlog::error("{} relay: bad listen address '{}': {}", kind, listen_address, ec.message());
    return std::nullopt;
  }
  return ends;
}

}  // namespace vn::link_emulator
