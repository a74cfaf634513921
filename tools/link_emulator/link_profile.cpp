#include "link_profile.h"

#include <fmt/format.h>

namespace vn::link_emulator {
namespace {

LinkProfile symmetric(std::string name, const LinkDirection& direction) {
  return LinkProfile{std::move(name), direction, direction};
}

}  // namespace

// Every profile applies the same model to both directions: the uplink carries
// little (probes, input, control) so a smaller uplink cap would change nothing
// a session sees, and a symmetric link keeps round trips at 2 x delay.
const std::vector<LinkProfile>& link_profiles() {
  static const std::vector<LinkProfile> profiles = {
      symmetric("lan", {.delay_ms = 0.5}),
      symmetric("wifi", {.delay_ms = 3, .jitter_ms = 2, .loss_percent = 0.5, .mean_burst = 3}),
      symmetric("cable", {.delay_ms = 15, .jitter_ms = 3, .loss_percent = 0.2}),
      // A 100 ms queue at the cap: a cell's buffer holds about this much at
      // 12 Mbit/s (150 KB), so a sender above the cap first sees its delay
      // grow by up to 100 ms, then loss.
      symmetric("mobile", {.delay_ms = 40,
                           .jitter_ms = 15,
                           .loss_percent = 2,
                           .mean_burst = 5,
                           .rate_mbit = 12,
                           .queue_ms = 100}),
      symmetric("congested", {.delay_ms = 30, .rate_mbit = 25, .queue_ms = 50}),
  };
  return profiles;
}

std::vector<std::string> link_profile_names() {
  std::vector<std::string> names;
  for (const LinkProfile& profile : link_profiles()) names.push_back(profile.name);
  return names;
}

std::optional<LinkProfile> find_link_profile(std::string_view name) {
  for (const LinkProfile& profile : link_profiles()) {
    if (profile.name == name) return profile;
  }
  return std::nullopt;
}

LinkProfile apply_overrides(LinkProfile profile, const LinkOverrides& overrides) {
  for (LinkDirection* direction : {&profile.down, &profile.up}) {
    if (overrides.delay_ms) direction->delay_ms = *overrides.delay_ms;
    if (overrides.jitter_ms) direction->jitter_ms = *overrides.jitter_ms;
    if (overrides.reorder) direction->reorder = *overrides.reorder;
    if (overrides.loss_percent) direction->loss_percent = *overrides.loss_percent;
    if (overrides.mean_burst) direction->mean_burst = *overrides.mean_burst;
    if (overrides.rate_mbit) direction->rate_mbit = *overrides.rate_mbit;
    if (overrides.queue_ms) {
      direction->queue_ms = *overrides.queue_ms;
    } else if (overrides.rate_mbit && direction->rate_mbit > 0 && direction->queue_ms <= 0) {
      direction->queue_ms = kDefaultQueueMs;
    }
  }
  return profile;
}

std::string describe(const LinkDirection& d) {
  std::string text = fmt::format("{:g} ms", d.delay_ms);
  if (d.jitter_ms > 0) text += fmt::format(" ± {:g} ms{}", d.jitter_ms, d.reorder ? " (reordering)" : "");
  if (d.loss_percent > 0) {
    text += fmt::format(", {:g} % loss", d.loss_percent);
    text += d.mean_burst > 1 ? fmt::format(" (bursts of {:g})", d.mean_burst) : std::string(" (independent)");
  }
  if (d.rate_mbit > 0) text += fmt::format(", {:g} Mbit/s cap, {:g} ms queue", d.rate_mbit, d.queue_ms);
  return text;
}

}  // namespace vn::link_emulator
