#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link_profile.h"

namespace vn::link_emulator {

// LISTEN_PORT:TARGET_HOST:TARGET_PORT from the command line.
struct PortMapping {
  uint16_t listen_port = 0;  // 0: any free port (printed at start)
  std::string target_host;
  uint16_t target_port = 0;
};

// Everything the command line sets.
struct Options {
  LinkProfile link;                           // the profile with the overrides applied
  std::string listen_address = "127.0.0.1";  // where every listening socket binds
  std::vector<PortMapping> udp;              // the launcher sends first (probes, input)
  std::vector<PortMapping> udp_down;         // the agent sends first, to a fixed launcher port
  std::vector<PortMapping> tcp;
  std::optional<double> rebind_after_s;  // one NAT rebinding of the UDP mappings after this long
  std::optional<double> clean_after_s;   // the UDP link's loss stops after this long
  double seconds = 0;                    // run time; 0: until SIGINT/SIGTERM
  uint64_t seed = 1;
  std::string summary_json_path;  // empty: text summary only
};

struct ParseResult {
  std::optional<Options> options;  // empty on error or --help
  bool help = false;
  std::string error;  // one line, set when neither options nor help
};

// Parses argv[1..]. Accepts "--name value" and "--name=value"; --udp,
// --udp-down and --tcp add a mapping each time, the other options take the
// last value given. Overrides apply to the profile whatever their order.
// Never throws.
ParseResult parse_options(const std::vector<std::string>& args);

// The usage with the table of built-in profiles.
std::string usage_text();

}  // namespace vn::link_emulator
