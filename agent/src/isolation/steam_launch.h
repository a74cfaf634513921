#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// How the isolation starts Steam, as data: the target for an app id, which
// executable to run, and the command line of the fallback start. Pure and
// portable; the platform code runs the result.
namespace vn::isolation {

// An app id is a decimal number (570, 1245620). The backend's value becomes
// part of a URL and of a command line, so anything else (quotes, spaces,
// switches) is refused rather than passed on. At most 10 digits.
bool is_valid_steam_app_id(const std::string& app_id);

// "steam://rungameid/<id>" for an app id, empty for none. Call only with an
// empty or valid id.
std::string steam_target(const std::string& app_id);

// The first usable executable: each of `given` that is not empty (the
// configured path, the registry's value), taken as it is; else the first of
// `probed` (the usual install places) for which `exists` is true; empty when
// there is none.
std::optional<std::string> choose_steam_executable(const std::vector<std::string>& given,
                                                   const std::vector<std::string>& probed,
                                                   const std::function<bool(const std::string&)>& exists);

// The fallback's command line: the executable in double quotes, then a space
// and the target when there is one.
std::string steam_command_line(const std::string& executable, const std::string& target);

}  // namespace vn::isolation
