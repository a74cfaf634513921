#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::link_emulator {

// One direction of an emulated link. Delays are one-way (a round trip over a
// profile with the same delay both ways takes twice delay_ms).
struct LinkDirection {
  double delay_ms = 0;       // fixed one-way delay
  double jitter_ms = 0;      // each packet's delay varies uniformly in [-jitter, +jitter], never below 0
  bool reorder = false;      // false: a packet is never delivered before the one offered ahead of it
  double loss_percent = 0;   // long-run loss rate, 0..100
  double mean_burst = 1;     // mean run of consecutive losses; 1: independent losses
  double rate_mbit = 0;      // bottleneck rate in Mbit/s of UDP payload; 0: no cap
  double queue_ms = 0;       // longest wait in the bottleneck queue (tail drop beyond); 0 with a cap: no queue
};

// A named pair of directions. `down` carries the agent's traffic to the
// launcher (media, replies), `up` the launcher's to the agent (probes, input).
struct LinkProfile {
  std::string name;
  LinkDirection down;
  LinkDirection up;
};

// The queue bound given to a cap set on the command line when neither the
// profile nor the command line bounds the queue.
inline constexpr double kDefaultQueueMs = 100;

// The built-in profiles, in the order of link_profile_names().
const std::vector<LinkProfile>& link_profiles();
std::vector<std::string> link_profile_names();
std::optional<LinkProfile> find_link_profile(std::string_view name);

// Command-line changes to a profile; each one set applies to both directions.
struct LinkOverrides {
  std::optional<double> delay_ms;
  std::optional<double> jitter_ms;
  std::optional<bool> reorder;
  std::optional<double> loss_percent;
  std::optional<double> mean_burst;
  std::optional<double> rate_mbit;
  std::optional<double> queue_ms;
};

// `profile` with `overrides` applied. A cap that ends up without a queue bound
// (rate_mbit set here, queue_ms neither in the profile nor here) gets
// kDefaultQueueMs.
LinkProfile apply_overrides(LinkProfile profile, const LinkOverrides& overrides);

// One line per direction, e.g. "40 ms ± 15 ms, 2 % loss (bursts of 5), 12 Mbit/s cap, 100 ms queue".
std::string describe(const LinkDirection& direction);

}  // namespace vn::link_emulator
