/*
 * Places a built executable in its own bin folder inside a temporary directory and runs it from a
 * separate work folder. command() puts the configured runner in front when there is one. run()
 * waits for the program to finish, and start() returns a child process that is still running.
 * log() reads agent.log from bin, and has_log_line() matches one formatted line in that text.
 */
#include "support/installed_exe.h"

#include <chrono>
#include <regex>

namespace vn::test {

namespace fs = std::filesystem;

InstalledExe::InstalledExe(const fs::path& built_exe, std::vector<std::string> runner) : runner_(std::move(runner)) {
  bin_ = dir_.path() / "bin";
  work_ = dir_.path() / "work";
  fs::create_directories(bin_);
  fs::create_directories(work_);
  exe_ = bin_ / built_exe.filename();
  // A link where the file system allows one: a Windows build with its debug
  // information is hundreds of megabytes.
  std::error_code linked;
  // Linking fails across file systems, for example, and the code then falls back to a full copy.
  // That copy throws if it also fails.
  fs::create_hard_link(built_exe, exe_, linked);
  if (linked) fs::copy_file(built_exe, exe_);
}

std::pair<std::string, std::vector<std::string>> InstalledExe::command(const std::vector<std::string>& args) const {
  // With runner {"/usr/bin/wine64"} and args {"-v"}, the program is /usr/bin/wine64 and its
  // arguments are {exe path, "-v"}. Runner entries after the first go in front of the exe path.
  if (runner_.empty()) return {exe_.string(), args};
  std::vector<std::string> runner_args(runner_.begin() + 1, runner_.end());
  runner_args.push_back(exe_.string());
  runner_args.insert(runner_args.end(), args.begin(), args.end());
  return {runner_.front(), runner_args};
}

ProcessResult InstalledExe::run(const std::vector<std::string>& args) const {
  const auto [program, program_args] = command(args);
  return run_process(program, program_args, work_.string());
}

std::unique_ptr<ChildProcess> InstalledExe::start(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& env) const {
  const auto [program, program_args] = command(args);
  return std::make_unique<ChildProcess>(program, program_args, work_.string(), env);
}

std::string InstalledExe::log() const { return read_text_file(bin_ / "agent.log"); }

bool InstalledExe::log_in_working_dir() const { return fs::exists(work_ / "agent.log"); }

std::string without_carriage_returns(std::string text) {
  // Removes the carriage returns of Windows line endings, so comparisons work for logs from either
  // platform.
  std::erase(text, '\r');
  return text;
}

bool has_log_line(const std::string& log, const std::string& level, const std::string& message) {
  // Escapes every regex metacharacter, so the message matches literally. `level` is inserted
  // without escaping.
  const std::string escaped = std::regex_replace(message, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  const std::regex line(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[)" + level + R"(\] \[\d+\] )" + escaped +
                            "\r?$",
                        std::regex::ECMAScript | std::regex::multiline);
  return std::regex_search(log, line);
}

}  // namespace vn::test
