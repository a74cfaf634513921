/*
 * Parses the viewer's command line in two stages. --scale and --no-audio are consumed here, and
 * every other argument is copied into a list for the launcher's parser. That parser's result is
 * checked, --input-script is refused, and the options are wrapped with the duration reset to 0
 * unless --duration was given. viewer_usage_text builds the help by cutting the option lines out
 * of the launcher's usage text.
 */
#include "viewer_options.h"

#include <string_view>

namespace vn::viewer {

ViewerParseResult parse_viewer_options(const std::vector<std::string>& args) {
  ViewerParseResult result;
  ViewerOptions options;
  std::vector<std::string> rest;
  bool duration_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const size_t eq = arg.find('=');
    // For "--name=value" the name is the part before '=', otherwise the whole argument; this lets
    // "--scale=fit" and "--scale fit" both match.
    const std::string_view name = arg.starts_with("--") && eq != std::string_view::npos ? arg.substr(0, eq) : arg;
    // This compares the whole argument, so "--no-audio=x" is passed on to the launcher.
    if (arg == "--no-audio") {
      options.audio = false;
      continue;
    }
    if (name == "--scale") {
      std::string_view value;
      if (eq != std::string_view::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it is, so "--scale --no-audio" fails as a bad value.
        value = args[++i];
      } else {
        result.error = "option --scale needs a value";
        return result;
      }
      if (value == "fit") options.scale = Scale::kFit;
      else if (value == "native") options.scale = Scale::kNative;
      else {
        result.error = "bad value '" + std::string(value) + "' for --scale: expected fit or native";
        return result;
      }
      continue;
    }
    // The option is only noted here; it is still passed on for the launcher to parse.
    if (name == "--duration") duration_given = true;
    rest.emplace_back(arg);
    // A launcher option's value passes through as it is, whatever it looks like.
    if (name.starts_with("-") && eq == std::string_view::npos && !launcher::is_flag_option(name) && i + 1 < args.size()) {
      // For "--duration 5", the "5" is copied here, so the next pass does not examine it as a
      // possible viewer option. Flags and "--name=value" forms take no extra argument.
      rest.push_back(args[++i]);
    }
  }
  launcher::ParseResult parsed = launcher::parse_options(rest);
  // Help is checked before the options, so a help result returns with neither options nor an
  // error.
  if (parsed.help) {
    result.help = true;
    return result;
  }
  if (!parsed.options) {
    result.error = parsed.error;
    return result;
  }
  if (!parsed.options->input_script_path.empty()) {
    result.error = "--input-script is the launcher's: the viewer sends the window's keyboard and mouse";
    return result;
  }
  options.session = std::move(*parsed.options);
  // The launcher's own duration is replaced with 0, meaning run until the window closes.
  if (!duration_given) options.session.duration_s = 0;
  result.options = std::move(options);
  return result;
}

std::string viewer_usage_text() {
  std::string launcher_options = launcher::usage_text();
  // The launcher's option lines, from its first option to its exit codes.
  const size_t first = launcher_options.find("  --host");
  const size_t last = launcher_options.find("\nexit codes");
  launcher_options = launcher_options.substr(first, last - first);
  return R"(usage: viewer [options]
Connects to an agent like the launcher and shows its desktop in a window,
plays its sound and sends the window's keyboard and mouse to it; prints the
launcher's summary when the window closes or the agent ends the session.

  --scale fit|native    fit: scale the picture to the window, aspect kept
                        (default); native: one picture pixel per screen pixel
  --no-audio            do not open a sound device
  --duration S          stop by itself after S seconds of streaming
                        (default: until the window is closed)

keys: Ctrl+Alt+Enter captures / releases the pointer; the mouse goes to the
      agent only while captured, the keyboard whenever the window has the
      focus; Ctrl+Alt+O shows / hides the statistics over the picture (the
      title bar always shows them)

the launcher's options (--input-script excepted):
)" + launcher_options +
         R"(
exit codes: as the launcher's
)";
}

}  // namespace vn::viewer
