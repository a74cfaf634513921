#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/input_packet.h"

// The launcher's input script: a text file of keyboard and mouse commands,
// one per line, played once the session streams. The format is described in
// tools/README.md (launcher section). Script text is the operator's, but it
// is still parsed as untrusted: never throws, bounded in size and steps.
namespace vn::launcher {

inline constexpr size_t kMaxInputScriptBytes = size_t{1} << 20;
inline constexpr size_t kMaxInputScriptSteps = 100'000;
inline constexpr uint32_t kMaxInputWaitMs = 60'000;

// One thing to do: send a record, or pause before the next one.
struct InputStep {
  enum class Kind { kSend, kWait };
  Kind kind = Kind::kSend;
  InputPacket packet;    // kSend; seq left 0 (the sender numbers records)
  uint32_t wait_ms = 0;  // kWait

  static InputStep send(const InputPacket& packet) { return {Kind::kSend, packet, 0}; }
  static InputStep wait(uint32_t ms) { return {Kind::kWait, InputPacket{}, ms}; }
  bool operator==(const InputStep&) const = default;
};

struct InputScript {
  std::vector<InputStep> steps;  // empty on error
  std::string error;             // one line, e.g. "input script line 3: unknown command 'jump'"
  bool ok() const { return error.empty(); }
  size_t record_count() const;
};

// Parses the script text (LF or CRLF lines).
InputScript parse_input_script(std::string_view text);
// Reads `path` (at most kMaxInputScriptBytes) and parses it.
InputScript load_input_script(const std::string& path);

}  // namespace vn::launcher
