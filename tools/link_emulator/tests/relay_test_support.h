#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vn::link_emulator::test {

// Polls `done` until it holds (true) or `limit` passed (false); `done` is not
// called again once it held. A bound against hanging, not a speed check.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vn::link_emulator::test
