/*
 * Turns script text into a list of steps. parse_input_script splits the text into LF or CRLF lines
 * and hands each to LineParser, which strips comments, splits on blanks and dispatches on the
 * first word to a command method. Each command method checks its arguments and appends send or
 * wait steps. The button mask persists across lines, so move records carry the buttons pressed
 * earlier. The first error stops parsing and yields a script with no steps and a message carrying
 * the line number.
 */
#include "input_script.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include "core/base/log_text.h"
#include "key_scan_codes.h"

namespace vn::launcher {
namespace {

constexpr size_t kQuotedMax = 40;  // longest piece of script text quoted in an error

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Wraps loggable's rendering of the text, limited by kQuotedMax, in single quotes for error
// messages.
std::string quoted(std::string_view text) {
  return "'" + loggable(text, kQuotedMax) + "'";
}

// Only spaces and tabs count as blanks here; other whitespace is kept.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits on runs of spaces and tabs, dropping empty words: "  key 0x41  down" gives key, 0x41,
// down.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The whole of `text` as a decimal integer in [min, max]; '-' only, no '+'.
std::optional<int64_t> parse_decimal(std::string_view text, int64_t min, int64_t max) {
  // A leading '+' is refused here; from_chars itself takes '-'. Trailing text such as "12ms" fails
  // the end-pointer check, and values beyond int64 fail with an error code.
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<int16_t> parse_i16(std::string_view text) {
  const auto value = parse_decimal(text, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
  if (!value) return std::nullopt;
  return static_cast<int16_t>(*value);
}

// A virtual-key code, decimal or 0x hex, 0..0xFF.
std::optional<uint8_t> parse_virtual_key(std::string_view text) {
  int base = 10;
  // The prefix needs at least one digit after it: "0x" alone stays decimal and then fails at the
  // 'x'. "0x41" gives 65.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // "256" or "0x100" parse but exceed 0xFF and are refused; "0x0x1" stops at the second 'x' and
  // fails the end check.
  if (error != std::errc{} || end != text.data() + text.size() || value > 0xFF) return std::nullopt;
  return static_cast<uint8_t>(value);
}

std::optional<bool> parse_down_up(std::string_view text) {
  if (text == "down") return true;
  if (text == "up") return false;
  return std::nullopt;
}

std::optional<uint8_t> parse_button(std::string_view text) {
  if (text == "left") return kButtonLeft;
  if (text == "right") return kButtonRight;
  if (text == "middle") return kButtonMiddle;
  return std::nullopt;
}

// The virtual-key code `type` sends for one character; nullopt for the
// characters it cannot type. No Shift: upper and lower case are the same key.
std::optional<uint8_t> typed_key(char c) {
  // Virtual-key codes for A..Z, 0..9 and space equal those uppercase ASCII codes, so 'q' gives
  // 0x51 and 'Q' gives the same.
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return static_cast<uint8_t>(c);
  return std::nullopt;
}

// Parses line after line, appending to `steps`; the button mask carries over
// from one line to the next.
class LineParser {
 public:
  explicit LineParser(std::vector<InputStep>& steps) : steps_(steps) {}

  // Used both by type's pre-check and by the per-line check in parse_input_script, so both report
  // the same message.
  static std::string too_many_steps() { return "more than " + std::to_string(kMaxInputScriptSteps) + " steps"; }

  // Empty on success, else the reason (without the line number).
  std::string parse(std::string_view line) {
    // Everything from the first '#' on is a comment, so a comment-only line yields no words and no
    // step.
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const std::vector<std::string_view> words = split_words(line);
    if (words.empty()) return {};
    const std::string_view command = words[0];
    if (command == "move") return move(words);
    if (command == "button") return button(words);
    if (command == "wheel") return wheel(words);
    if (command == "key") return key(words);
    // type takes the raw rest of the line so inner spaces survive: "type  hello world " is
    // trimmed, cut after the command word and trimmed again, giving "hello world".
    if (command == "type") return type(trim(trim(line).substr(command.size())));
    if (command == "wait") return wait(words);
    return "unknown command " + quoted(command);
  }

 private:
  static std::string expected(const char* form) { return std::string("expected '") + form + "'"; }
  static std::string bad(const char* what, std::string_view text, const char* range) {
    return "bad " + std::string(what) + " " + quoted(text) + ": expected " + range;
  }

  std::string move(const std::vector<std::string_view>& words) {
    if (words.size() != 3) return expected("move DX DY");
    const auto dx = parse_i16(words[1]);
    if (!dx) return bad("DX", words[1], "an integer -32768..32767");
    const auto dy = parse_i16(words[2]);
    if (!dy) return bad("DY", words[2], "an integer -32768..32767");
    // The move carries the mask set by earlier button lines, so a drag is a button down followed
    // by moves.
    steps_.push_back(InputStep::send(InputPacket::mouse_move(*dx, *dy, buttons_)));
    return {};
  }

  std::string button(const std::vector<std::string_view>& words) {
    if (words.size() != 3) return expected("button left|right|middle down|up");
    const auto bit = parse_button(words[1]);
    if (!bit) return bad("button", words[1], "left, right or middle");
    const auto down = parse_down_up(words[2]);
    if (!down) return bad("state", words[2], "down or up");
    // Sets or clears the one bit and sends the whole mask, so left down, then right down, sends
    // left, then left|right.
    buttons_ = static_cast<uint8_t>(*down ? buttons_ | *bit : buttons_ & ~*bit);
    steps_.push_back(InputStep::send(InputPacket::mouse_buttons(buttons_)));
    return {};
  }

  std::string wheel(const std::vector<std::string_view>& words) {
    if (words.size() != 2) return expected("wheel DELTA");
    const auto delta = parse_i16(words[1]);
    if (!delta) return bad("DELTA", words[1], "an integer -32768..32767");
    steps_.push_back(InputStep::send(InputPacket::wheel(*delta)));
    return {};
  }

  std::string key(const std::vector<std::string_view>& words) {
    if (words.size() != 3 && words.size() != 4) return expected("key VK [extended] down|up");
    const auto vk = parse_virtual_key(words[1]);
    if (!vk) return bad("VK", words[1], "0..255 (decimal or 0x hex)");
    const bool extended = words.size() == 4;
    // With four words the literal extended must sit between VK and the state.
    if (extended && words[2] != "extended") return bad("flag", words[2], "extended");
    const auto down = parse_down_up(words.back());
    if (!down) return bad("state", words.back(), "down or up");
    // The scan code comes from the virtual-key table, 0 for keys it does not list.
    steps_.push_back(InputStep::send(InputPacket::key(*down, *vk, scan_code_of(*vk), extended)));
    return {};
  }

  std::string type(std::string_view text) {
    if (text.empty()) return expected("type TEXT");
    // Two records a character: refuse before growing the list past its limit.
    if (steps_.size() + 2 * text.size() > kMaxInputScriptSteps) return too_many_steps();
    // Every character is checked before any step is appended, so a bad character leaves the list
    // untouched. With 99,990 steps, six characters would make 100,002, which is refused above.
    for (const char c : text) {
      if (!typed_key(c)) return "cannot type " + quoted(std::string_view(&c, 1)) + ": letters, digits and spaces only";
    }
    for (const char c : text) {
      const uint8_t vk = *typed_key(c);
      steps_.push_back(InputStep::send(InputPacket::key(true, vk, scan_code_of(vk), false)));
      steps_.push_back(InputStep::send(InputPacket::key(false, vk, scan_code_of(vk), false)));
    }
    return {};
  }

  std::string wait(const std::vector<std::string_view>& words) {
    if (words.size() != 2) return expected("wait MS");
    // Negative values fail the minimum of 0, and values above kMaxInputWaitMs are refused.
    const auto ms = parse_decimal(words[1], 0, kMaxInputWaitMs);
    if (!ms) return bad("MS", words[1], "milliseconds 0..60000");
    steps_.push_back(InputStep::wait(static_cast<uint32_t>(*ms)));
    return {};
  }

  std::vector<InputStep>& steps_;
  uint8_t buttons_ = 0;
};

InputScript failed(std::string error) {
  InputScript script;
  script.error = std::move(error);
  return script;
}

}  // namespace

size_t InputScript::record_count() const {
  return static_cast<size_t>(
      std::count_if(steps.begin(), steps.end(), [](const InputStep& s) { return s.kind == InputStep::Kind::kSend; }));
}

InputScript parse_input_script(std::string_view text) {
  if (text.size() > kMaxInputScriptBytes) {
    return failed("input script is larger than " + std::to_string(kMaxInputScriptBytes) + " bytes");
  }
  InputScript script;
  LineParser parser(script.steps);
  size_t line_number = 0;
  // Each pass takes text up to the next LF. A last line without LF is still parsed, and a trailing
  // LF adds no empty line, because the loop ends when the text is empty.
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string error = parser.parse(line);
    // Most commands add one step, so the limit is checked after each line; type refuses on its own
    // before appending.
    if (error.empty() && script.steps.size() > kMaxInputScriptSteps) error = LineParser::too_many_steps();
    if (!error.empty()) return failed("input script line " + std::to_string(line_number) + ": " + error);
  }
  return script;
}

InputScript load_input_script(const std::string& path) {
  std::error_code error;
  // A directory is refused before opening. The error code of is_directory is not examined, so a
  // path that cannot be inspected goes on to the open check.
  if (std::filesystem::is_directory(path, error)) return failed("input script " + path + " is a directory");
  std::ifstream file(path, std::ios::binary);
  if (!file) return failed("cannot open input script " + path);
  // One byte more than allowed tells a file that is too large.
  std::string text(kMaxInputScriptBytes + 1, '\0');
  // A short read sets eof and fail but not bad, and gcount() then gives the bytes read. A file of
  // up to 1,048,576 bytes parses; a larger one arrives with one byte too many and
  // parse_input_script refuses it.
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return failed("cannot read input script " + path);
  text.resize(static_cast<size_t>(file.gcount()));
  return parse_input_script(text);
}

}  // namespace vn::launcher
