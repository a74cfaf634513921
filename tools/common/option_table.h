#pragma once

// The tools' command lines: `--name value` or `--name=value` options looked up
// in a table of setters, a few value-less flags, and `--help`/`-h`. Header
// only; shared by the launcher and the link emulator.
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::tools {

// from_chars over the whole text; no sign other than a leading '-' for signed types.
template <typename T>
bool parse_integer(std::string_view text, T min, T max, T& out) {
  if (text.empty() || text.front() == '+') return false;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return false;
  if (value < min || value > max) return false;
  out = value;
  return true;
}

inline bool parse_real(std::string_view text, double min, double max, double& out) {
  if (text.empty() || text.front() == '+') return false;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return false;
  if (value < min || value > max) return false;
  out = value;
  return true;
}

// One option taking a value: stores it into the target and returns an empty
// string, or returns what the value should have been.
template <typename Target>
using OptionSetter = std::function<std::string(Target&, std::string_view)>;
template <typename Target>
using OptionSetters = std::map<std::string, OptionSetter<Target>, std::less<>>;
// A value-less option.
template <typename Target>
using OptionFlags = std::map<std::string, std::function<void(Target&)>, std::less<>>;

struct OptionListResult {
  bool help = false;
  std::string error;  // empty: every argument was taken
};

// Applies `args` to `target` in order; a repeated option takes its last
// value. Stops at --help or at the first error, which says what was wrong.
template <typename Target>
OptionListResult parse_option_list(const std::vector<std::string>& args, const OptionSetters<Target>& setters,
                                   const OptionFlags<Target>& flags, Target& target) {
  OptionListResult result;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      result.help = true;
      return result;
    }
    if (const auto flag = flags.find(arg); flag != flags.end()) {
      flag->second(target);
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const auto setter = setters.find(name);
    if (setter == setters.end()) {
      result.error = arg.starts_with("-") ? "unknown option " + std::string(name)
                                          : "unexpected argument '" + std::string(arg) + "'";
      return result;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        result.error = "option " + std::string(name) + " needs a value";
        return result;
      }
      value = args[++i];
    }
    if (const std::string expected = setter->second(target, *value); !expected.empty()) {
      result.error = "bad value '" + std::string(*value) + "' for " + std::string(name) + ": expected " + expected;
      return result;
    }
  }
  return result;
}

}  // namespace vn::tools
