#pragma once

#include <sys/types.h>

#include <string>

namespace vn::isolation {

// Where Steam is on Linux: `steam_path` when given; else `steam` on the PATH;
// else ~/.steam/steam/steam.sh. Empty when none of them is there.
std::string find_steam_executable(const std::string& steam_path);

// Starts `executable` with `target` as its one argument (none when empty),
// detached from the agent: its own session and process group (a signal to the
// agent's group does not reach it), standard input and output on /dev/null,
// none of the agent's other descriptors (sockets included), and not the
// agent's child (started through an intermediate process that exits at once,
// so nothing is left to reap). The process id of the started program, or -1.
pid_t start_detached(const std::string& executable, const std::string& target);

}  // namespace vn::isolation
