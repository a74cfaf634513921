/*
 * Parses the link emulator's command line into Options. parse_options runs the generic option-list
 * parser with a table of setters that fill a Collected. The profile name and the link overrides
 * stay apart until parsing ends, so apply_overrides sees them whatever their order. It then
 * requires at least one mapping, rejects a repeated listen port and builds options.link. Any error
 * comes back as one line in ParseResult. usage_text gives the help, with a line per built-in
 * profile.
 */
#include "emulator_options.h"

#include "option_table.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace vn::link_emulator {
namespace {

using tools::parse_integer;
using tools::parse_real;

// LISTEN_PORT:TARGET_HOST:TARGET_PORT; the host is a name or an IPv4 address.
std::optional<PortMapping> parse_mapping(std::string_view text) {
  const size_t first = text.find(':');
  const size_t last = text.rfind(':');
  // At least two colons are needed. Example: "5000:host:6000" has first 4 and last 9.
  if (first == std::string_view::npos || first == last) return std::nullopt;
  PortMapping mapping;
  mapping.target_host = std::string(text.substr(first + 1, last - first - 1));
  if (mapping.target_host.empty() || mapping.target_host.find(':') != std::string::npos) return std::nullopt;
  // A listen port of 0 is accepted and means any free port; the target port must be 1..65535.
  if (!parse_integer<uint16_t>(text.substr(0, first), 0, 65535, mapping.listen_port)) return std::nullopt;
  if (!parse_integer<uint16_t>(text.substr(last + 1), 1, 65535, mapping.target_port)) return std::nullopt;
  return mapping;
}

// What the command line collects before the profile is known.
struct Collected {
  Options options;
  std::string profile = "lan";
  LinkOverrides overrides;
};

// One option taking a value: stores it and returns an empty string, or
// returns what the value should have been.
using Setter = tools::OptionSetter<Collected>;

// One factory serves every numeric override through a pointer to member, each with its own range
// and message.
Setter override_of(std::optional<double> LinkOverrides::*field, double min, double max, const char* expected) {
  return [=](Collected& c, std::string_view v) -> std::string {
    double value = 0;
    // A non-numeric or out-of-range value leaves the field empty and returns the expected form.
    if (!parse_real(v, min, max, value)) return expected;
    c.overrides.*field = value;
    return {};
  };
}

// Each occurrence appends, so --udp, --udp-down and --tcp may repeat.
Setter mapping_into(std::vector<PortMapping> Options::*list) {
  return [list](Collected& c, std::string_view v) -> std::string {
    std::optional<PortMapping> mapping = parse_mapping(v);
    if (!mapping) return "LISTEN_PORT:TARGET_HOST:TARGET_PORT (ports 0..65535 and 1..65535)";
    (c.options.*list).push_back(std::move(*mapping));
    return {};
  };
}

const tools::OptionSetters<Collected>& setters() {
  // Built on first use and shared by later calls.
  static const tools::OptionSetters<Collected> table = {
      {"--profile",
       [](Collected& c, std::string_view v) -> std::string {
         if (!find_link_profile(v)) return "one of " + fmt::format("{}", fmt::join(link_profile_names(), ", "));
         c.profile = std::string(v);
         return {};
       }},
      {"--delay-ms", override_of(&LinkOverrides::delay_ms, 0, 60000, "milliseconds, 0..60000")},
      {"--jitter-ms", override_of(&LinkOverrides::jitter_ms, 0, 60000, "milliseconds, 0..60000")},
      {"--loss", override_of(&LinkOverrides::loss_percent, 0, 100, "a percentage 0..100")},
      {"--burst", override_of(&LinkOverrides::mean_burst, 1, 1000000, "a mean burst length 1..1000000")},
      {"--rate-mbit", override_of(&LinkOverrides::rate_mbit, 0, 1000000, "Mbit/s, 0 (no cap)..1000000")},
      {"--queue-ms", override_of(&LinkOverrides::queue_ms, 0, 60000, "milliseconds, 0..60000")},
      {"--listen-address",
       [](Collected& c, std::string_view v) -> std::string {
         // An empty value is refused rather than binding to an empty address.
         if (v.empty()) return "an address";
         c.options.listen_address = std::string(v);
         return {};
       }},
      {"--udp", mapping_into(&Options::udp)},
      {"--udp-down", mapping_into(&Options::udp_down)},
      {"--tcp", mapping_into(&Options::tcp)},
      {"--rebind-after",
       [](Collected& c, std::string_view v) -> std::string {
         double seconds = 0;
         if (!parse_real(v, 0, 86400, seconds)) return "seconds, 0..86400";
         c.options.rebind_after_s = seconds;
         return {};
       }},
      {"--clean-after",
       [](Collected& c, std::string_view v) -> std::string {
         double seconds = 0;
         if (!parse_real(v, 0, 86400, seconds)) return "seconds, 0..86400";
         c.options.clean_after_s = seconds;
         return {};
       }},
      {"--seconds",
       [](Collected& c, std::string_view v) -> std::string {
         // Parses straight into options.seconds; the empty string means accepted.
         return parse_real(v, 0, 31'536'000, c.options.seconds) ? "" : "seconds, 0 (until a signal)..31536000";
       }},
      {"--seed",
       [](Collected& c, std::string_view v) -> std::string {
         // Accepts the full uint64 range.
         return parse_integer<uint64_t>(v, 0, std::numeric_limits<uint64_t>::max(), c.options.seed)
                    ? ""
                    : "an unsigned integer";
       }},
      {"--summary-json",
       [](Collected& c, std::string_view v) -> std::string {
         if (v.empty()) return "a path";
         c.options.summary_json_path = std::string(v);
         return {};
       }},
  };
  return table;
}

// A listening port other than 0 may appear once per protocol (the UDP kinds share one space).
std::string repeated_port(const Options& options) {
  std::set<uint16_t> udp;
  // --udp and --udp-down share one set, so "--udp 5000:a:1 --udp-down 5000:b:2" reports UDP port
  // 5000 twice.
  for (const auto* list : {&options.udp, &options.udp_down}) {
    for (const PortMapping& m : *list) {
      // Port 0 is skipped because each such mapping gets its own free port.
      if (m.listen_port != 0 && !udp.insert(m.listen_port).second) {
        return fmt::format("UDP listen port {} given twice", m.listen_port);
      }
    }
  }
  // TCP has its own set, so the same number may serve one UDP and one TCP mapping.
  std::set<uint16_t> tcp;
  for (const PortMapping& m : options.tcp) {
    if (m.listen_port != 0 && !tcp.insert(m.listen_port).second) {
      return fmt::format("TCP listen port {} given twice", m.listen_port);
    }
  }
  return {};
}

}  // namespace

ParseResult parse_options(const std::vector<std::string>& args) {
  // --reorder takes no value and sets reordering for both directions.
  static const tools::OptionFlags<Collected> flags = {
      {"--reorder", [](Collected& c) { c.overrides.reorder = true; }},
  };
  ParseResult result;
  Collected collected;
  const tools::OptionListResult parsed = tools::parse_option_list(args, setters(), flags, collected);
  // Help or a parse error returns at once, with options left empty.
  if (parsed.help || !parsed.error.empty()) {
    result.help = parsed.help;
    result.error = parsed.error;
    return result;
  }
  Options& options = collected.options;
  // A run with no mapping has nothing to relay, so it is a command-line error.
  if (options.udp.empty() && options.udp_down.empty() && options.tcp.empty()) {
    result.error = "nothing to relay: give at least one --udp, --udp-down or --tcp";
    return result;
  }
  if (std::string repeated = repeated_port(options); !repeated.empty()) {
    result.error = std::move(repeated);
    return result;
  }
  // The profile name is either the default "lan", which the profile table holds, or one --profile
  // already checked.
  options.link = apply_overrides(*find_link_profile(collected.profile), collected.overrides);
  result.options = std::move(options);
  return result;
}

std::string usage_text() {
  std::string text = R"(usage: link_emulator [--profile NAME] [overrides] --udp|--udp-down|--tcp MAPPING ... [options]
Relays UDP and TCP between a launcher and an agent on this host through an
emulated network link: delay, jitter, loss (independent or in bursts) and a
bandwidth cap with a bounded queue, per direction.

mappings (LISTEN_PORT:TARGET_HOST:TARGET_PORT, each option may repeat):
  --udp M               the launcher sends to LISTEN first (probes, input); the
                        relay forwards from its own "outside" port to TARGET
                        (the agent) and sends the agent's replies back to the
                        launcher's last source; a NAT binding
  --udp-down M          the agent sends to LISTEN first; the relay forwards to
                        TARGET (the launcher's port) and the replies back up
  --tcp M               each connection to LISTEN is connected to TARGET
  --listen-address A    where the listening sockets bind (default 127.0.0.1)

link (applied to both directions, over the profile):
  --profile NAME        a profile below (default lan)
  --delay-ms MS         one-way delay
  --jitter-ms MS        the delay varies uniformly by up to +-MS
  --reorder             let jitter reorder packets (by default it never does)
  --loss PCT            long-run loss rate, 0..100
  --burst N             mean length of loss bursts (1: independent losses)
  --rate-mbit R         bandwidth cap in Mbit/s of UDP payload (0: none)
  --queue-ms MS         longest wait in the cap's queue before tail drop
                        (100 when a cap is set here and no profile bound applies)

run:
  --rebind-after S      after S seconds, move every --udp mapping to a new
                        outside port, as a home router's NAT may
  --clean-after S       after S seconds the UDP link loses nothing any more
                        (delay, jitter and the cap stay)
  --seconds S           stop after S seconds (default: at SIGINT/SIGTERM)
  --seed N              seed of the loss and jitter draws (default 1)
  --summary-json PATH   also write the summary as one JSON object
  --help                this text

profiles (the same both ways; round trip = 2 x delay):
)";
  // One line per built-in profile, name padded to 10 columns, described by its down direction
  // since both match.
  for (const LinkProfile& profile : link_profiles()) {
    text += fmt::format("  {:<10}  {}\n", profile.name, describe(profile.down));
  }
  // These codes match the kExit constants of the program's main.
  text += "\nexit codes: 0 ok, 1 a socket could not be set up, 2 bad command line\n";
  return text;
}

}  // namespace vn::link_emulator
