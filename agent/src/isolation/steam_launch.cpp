#include "isolation/steam_launch.h"

#include <algorithm>

namespace vn::isolation {

bool is_valid_steam_app_id(const std::string& app_id) {
  // For example "1245620" passes, while "", "12a" and an 11-digit string fail.
  return !app_id.empty() && app_id.size() <= 10 &&
         std::all_of(app_id.begin(), app_id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string steam_target(const std::string& app_id) {
  return app_id.empty() ? std::string() : "steam://rungameid/" + app_id;
}

std::optional<std::string> choose_steam_executable(const std::vector<std::string>& given,
                                                   const std::vector<std::string>& probed,
                                                   const std::function<bool(const std::string&)>& exists) {
  for (const std::string& path : given) {
    // Given paths are returned without an existence check, so a configured path wins even when the
    // file is missing.
    if (!path.empty()) return path;
  }
  for (const std::string& path : probed) {
    if (!path.empty() && exists(path)) return path;
  }
  return std::nullopt;
}

std::string steam_command_line(const std::string& executable, const std::string& target) {
  std::string line = "\"" + executable + "\"";
  if (!target.empty()) line += " " + target;
  return line;
}

}  // namespace vn::isolation
