// The viewer: see tools/README.md.
#include <SDL.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "session.h"
#include "viewer_app.h"
#include "viewer_options.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const vn::viewer::ViewerParseResult parsed = vn::viewer::parse_viewer_options(args);
  if (parsed.help) {
    std::cout << vn::viewer::viewer_usage_text();
    return vn::launcher::kExitOk;
  }
  if (!parsed.options) {
    std::cerr << "viewer: " << parsed.error << "\n\n" << vn::viewer::viewer_usage_text();
    return vn::launcher::kExitUsage;
  }
  // The shared network code logs through spdlog; only its problems matter here.
  spdlog::set_level(spdlog::level::warn);
  spdlog::set_pattern("viewer: %v");

  // Ctrl-C reaches the session (which ends itself the usual way), not SDL.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::cerr << "viewer: cannot open the display (is DISPLAY set?): " << SDL_GetError() << "\n";
    return vn::launcher::kExitFailure;
  }
  // Without a display SDL falls back to drivers that show nothing; those
  // only when asked for by name (SDL_VIDEODRIVER).
  const std::string driver = SDL_GetCurrentVideoDriver();
  if ((driver == "offscreen" || driver == "dummy") && std::getenv("SDL_VIDEODRIVER") == nullptr) {
    std::cerr << "viewer: no display to open a window on (is DISPLAY set?)\n";
    SDL_Quit();
    return vn::launcher::kExitFailure;
  }
  int exit_code = vn::launcher::kExitFailure;
  {
    vn::viewer::ViewerApp app(*parsed.options);
    exit_code = app.run();
  }
  SDL_Quit();
  return exit_code;
}
