#pragma once

#include <optional>
#include <string>
#include <vector>

#include "letterbox.h"
#include "options.h"

namespace vn::viewer {

// The viewer's command line: the launcher's options (parsed by its parser)
// and a few of its own.
struct ViewerOptions {
  launcher::Options session;  // duration_s 0 (until the window closes) unless --duration was given
  Scale scale = Scale::kFit;
  bool audio = true;
};

struct ViewerParseResult {
  std::optional<ViewerOptions> options;  // empty on error or --help
  bool help = false;
  std::string error;  // one line, set when neither options nor help
};

// Parses argv[1..]: --scale fit|native and --no-audio here, the rest with
// the launcher's parser. --input-script is refused (the viewer's input is
// the window's). Never throws.
ViewerParseResult parse_viewer_options(const std::vector<std::string>& args);

std::string viewer_usage_text();

}  // namespace vn::viewer
