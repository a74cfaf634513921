// The reference launcher: see tools/README.md.
#include <spdlog/spdlog.h>

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "input_script.h"
#include "options.h"
#include "session.h"

int main(int argc, char** argv) {
  // Skips argv[0], the program name.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const vn::launcher::ParseResult parsed = vn::launcher::parse_options(args);
  if (parsed.help) {
    std::cout << vn::launcher::usage_text();
    return vn::launcher::kExitOk;
  }
  // A bad command line prints its one-line error followed by the usage text.
  if (!parsed.options) {
    std::cerr << "launcher: " << parsed.error << "\n\n" << vn::launcher::usage_text();
    return vn::launcher::kExitUsage;
  }
  vn::launcher::InputScript input;
  // Without --input-script, the default-constructed InputScript is passed on unloaded.
  if (!parsed.options->input_script_path.empty()) {
    input = vn::launcher::load_input_script(parsed.options->input_script_path);
    if (!input.ok()) {
      std::cerr << "launcher: " << input.error << "\n";
      return vn::launcher::kExitUsage;
    }
  }
  // The shared network code logs through spdlog; only its problems matter here.
  spdlog::set_level(spdlog::level::warn);

  // The endpoints are derived from the same options. The input steps are moved into the session,
  // not copied.
  vn::launcher::Session session(*parsed.options, vn::launcher::SessionEndpoints::from(*parsed.options),
                                std::move(input.steps));
  // The process exit code is whatever run returns.
  return session.run(std::cout, std::cerr);
}
