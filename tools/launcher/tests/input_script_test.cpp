/*
 * Tests the input script language: parse_input_script turns text into a list of InputStep. Each
 * step is either a send of an InputPacket (mouse move, buttons, wheel, key) or a wait. The tests
 * compare parsed steps with steps built directly and errors with exact messages. They also cover
 * the byte and step limits, and loading from files through load_input_script.
 */
#include "input_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vn::launcher {
namespace {

InputStep send(const InputPacket& packet) {
  return InputStep::send(packet);
}
// A send step holding a key packet; the scan code is whatever the parser is expected to look up
// for that VK, and it is 0 where none is known.
InputStep key(bool down, uint16_t vk, uint8_t scan, bool extended = false) {
  return send(InputPacket::key(down, vk, scan, extended));
}

// Renders a step for failure messages, so a mismatch shows the packet's type, parameters and
// button mask.
std::string describe(const InputStep& step) {
  if (step.kind == InputStep::Kind::kWait) return "wait " + std::to_string(step.wait_ms);
  const InputPacket& p = step.packet;
  return "send type " + std::to_string(p.input_type) + " p1 " + std::to_string(p.param1) + " p2 " +
         std::to_string(p.param2) + " buttons " + std::to_string(p.buttons);
}

std::string describe(const std::vector<InputStep>& steps) {
  std::string text;
  for (const InputStep& step : steps) text += describe(step) + "; ";
  return text;
}

TEST(LauncherInputScript, ParsesEveryCommand) {
  struct Case {
    const char* script;
    std::vector<InputStep> steps;
  };
  // Button state carries from line to line: moves after "button left down" carry kButtonLeft, and
  // a second "left up" still sends a packet with only right held. "type" sends each character as a
  // key down then up, with its upper-case VK.
  const std::vector<Case> cases = {
      {"", {}},
      {"move 5 -7", {send(InputPacket::mouse_move(5, -7, 0))}},
      {"move -32768 32767", {send(InputPacket::mouse_move(-32768, 32767, 0))}},
      // The button mask carries over: moves drag with the buttons held.
      {"button left down\nmove 1 0\nbutton right down\nbutton left up\nmove 0 1\nbutton left up",
       {send(InputPacket::mouse_buttons(kButtonLeft)), send(InputPacket::mouse_move(1, 0, kButtonLeft)),
        send(InputPacket::mouse_buttons(kButtonLeft | kButtonRight)), send(InputPacket::mouse_buttons(kButtonRight)),
        send(InputPacket::mouse_move(0, 1, kButtonRight)), send(InputPacket::mouse_buttons(kButtonRight))}},
      {"button middle down", {send(InputPacket::mouse_buttons(kButtonMiddle))}},
      {"wheel 120\nwheel -240", {send(InputPacket::wheel(120)), send(InputPacket::wheel(-240))}},
      {"key 65 down", {key(true, 0x41, 0x1E)}},
      {"key 0x25 extended down", {key(true, 0x25, 0x4B, true)}},
      {"key 0XfF up\nkey 0 up", {key(false, 0xFF, 0), key(false, 0, 0)}},  // no scan code known
      {"key 0xA1 up", {key(false, 0xA1, 0x36)}},
      // Both cases of a letter are the same key; no Shift is sent.
      {"type aZ 9",
       {key(true, 0x41, 0x1E), key(false, 0x41, 0x1E), key(true, 0x5A, 0x2C), key(false, 0x5A, 0x2C),
        key(true, 0x20, 0x39), key(false, 0x20, 0x39), key(true, 0x39, 0x0A), key(false, 0x39, 0x0A)}},
      {"type A", {key(true, 0x41, 0x1E), key(false, 0x41, 0x1E)}},
      {"wait 0\nwait 60000", {InputStep::wait(0), InputStep::wait(60000)}},
      // Comments, blank lines, CRLF, tabs and a comment after a command.
      {"# header\n\n   \t\nwait 5   # let it settle\r\n\tkey 13\tdown \r\n# end",
       {InputStep::wait(5), key(true, 0x0D, 0x1C)}},
      {"type ab#c", {key(true, 0x41, 0x1E), key(false, 0x41, 0x1E), key(true, 0x42, 0x30), key(false, 0x42, 0x30)}},
  };
  for (const Case& c : cases) {
    const InputScript script = parse_input_script(c.script);
    ASSERT_TRUE(script.ok()) << c.script << ": " << script.error;
    EXPECT_EQ(script.steps, c.steps) << c.script << "\n got: " << describe(script.steps);
  }
}

TEST(LauncherInputScript, RefusesBadLinesNamingTheLine) {
  struct Case {
    const char* script;
    const char* error;  // exact
  };
  // Line numbers count blank lines and start at 1. Command names are case-sensitive, and
  // unprintable bytes are quoted as \x escapes.
  const std::vector<Case> cases = {
      {"wait 1\n\njump 3", "input script line 3: unknown command 'jump'"},
      {"Move 1 1", "input script line 1: unknown command 'Move'"},
      {"\x01\x02 1", "input script line 1: unknown command '\\x01\\x02'"},
      {"move 1", "input script line 1: expected 'move DX DY'"},
      {"move 1 2 3", "input script line 1: expected 'move DX DY'"},
      {"move 32768 0", "input script line 1: bad DX '32768': expected an integer -32768..32767"},
      {"move 0 -32769", "input script line 1: bad DY '-32769': expected an integer -32768..32767"},
      {"move +1 0", "input script line 1: bad DX '+1': expected an integer -32768..32767"},
      {"move 1.5 0", "input script line 1: bad DX '1.5': expected an integer -32768..32767"},
      {"move 1x 0", "input script line 1: bad DX '1x': expected an integer -32768..32767"},
      {"wheel", "input script line 1: expected 'wheel DELTA'"},
      {"wheel 0x10", "input script line 1: bad DELTA '0x10': expected an integer -32768..32767"},
      {"button up left", "input script line 1: bad button 'up': expected left, right or middle"},
      {"button left press", "input script line 1: bad state 'press': expected down or up"},
      {"button left", "input script line 1: expected 'button left|right|middle down|up'"},
      {"key 256 down", "input script line 1: bad VK '256': expected 0..255 (decimal or 0x hex)"},
      {"key 0x100 down", "input script line 1: bad VK '0x100': expected 0..255 (decimal or 0x hex)"},
      {"key 0x down", "input script line 1: bad VK '0x': expected 0..255 (decimal or 0x hex)"},
      {"key -1 down", "input script line 1: bad VK '-1': expected 0..255 (decimal or 0x hex)"},
      {"key 0x-1 down", "input script line 1: bad VK '0x-1': expected 0..255 (decimal or 0x hex)"},
      {"key 65 shifted down", "input script line 1: bad flag 'shifted': expected extended"},
      {"key 65 sideways", "input script line 1: bad state 'sideways': expected down or up"},
      {"key 65", "input script line 1: expected 'key VK [extended] down|up'"},
      {"type", "input script line 1: expected 'type TEXT'"},
      {"type   # only a comment", "input script line 1: expected 'type TEXT'"},
      {"type hello!", "input script line 1: cannot type '!': letters, digits and spaces only"},
      {"type a\tb", "input script line 1: cannot type '\\t': letters, digits and spaces only"},
      {"wait", "input script line 1: expected 'wait MS'"},
      {"wait 60001", "input script line 1: bad MS '60001': expected milliseconds 0..60000"},
      {"wait -1", "input script line 1: bad MS '-1': expected milliseconds 0..60000"},
  };
  for (const Case& c : cases) {
    const InputScript script = parse_input_script(c.script);
    EXPECT_EQ(script.error, c.error) << c.script;
    // A script with any bad line yields no steps at all.
    EXPECT_TRUE(script.steps.empty()) << c.script;
  }
  // A long token is quoted cut short.
  const InputScript long_word = parse_input_script(std::string(5000, 'z'));
  EXPECT_LT(long_word.error.size(), 100u) << long_word.error;
}

TEST(LauncherInputScript, BoundsSizeAndSteps) {
  // The size limit counts bytes, so a script of newlines alone is refused at one byte over the
  // limit and accepted at exactly it.
  EXPECT_EQ(parse_input_script(std::string(kMaxInputScriptBytes + 1, '\n')).error,
            "input script is larger than 1048576 bytes");
  EXPECT_TRUE(parse_input_script(std::string(kMaxInputScriptBytes, '\n')).ok());

  std::string waits;
  for (size_t i = 0; i < kMaxInputScriptSteps; ++i) waits += "wait 0\n";
  const InputScript at_limit = parse_input_script(waits);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error;
  EXPECT_EQ(at_limit.steps.size(), kMaxInputScriptSteps);
  EXPECT_EQ(parse_input_script(waits + "wait 0").error, "input script line 100001: more than 100000 steps");

  // Two records a character: refused before the list grows past the limit.
  EXPECT_EQ(parse_input_script("type " + std::string(kMaxInputScriptSteps / 2 + 1, 'a')).error,
            "input script line 1: more than 100000 steps");
}

TEST(LauncherInputScript, LoadsFilesAndRefusesWhatIsNoScript) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("vn_launcher_input_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const char* name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };

  const InputScript good = load_input_script(write("good.txt", "type hi\r\nwait 10\r\nmove 1 1\r\n"));
  ASSERT_TRUE(good.ok()) << good.error;
  // "type hi" makes four steps, plus the wait and the move; record_count leaves the wait out,
  // giving 5.
  EXPECT_EQ(good.steps.size(), 6u);
  EXPECT_EQ(good.record_count(), 5u);

  const std::string missing = (dir / "missing.txt").string();
  EXPECT_EQ(load_input_script(missing).error, "cannot open input script " + missing);
  EXPECT_EQ(load_input_script(dir.string()).error, "input script " + dir.string() + " is a directory");
  // An oversize file fails with the same message as an oversize string.
  EXPECT_EQ(load_input_script(write("big.txt", std::string(kMaxInputScriptBytes + 1, '#'))).error,
            "input script is larger than 1048576 bytes");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vn::launcher
