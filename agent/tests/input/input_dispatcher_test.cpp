#include "input/input_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/fake_input_injector.h"

namespace vn {
namespace {

using test::FakeInputInjector;

InputPacket unknown_type(uint8_t type) {
  InputPacket packet;
  packet.input_type = type;
  return packet;
}

TEST(InputDispatcher, TurnsRecordsIntoTheirInputs) {
  constexpr uint32_t kMoveFlags = kMouseMove | kMouseMoveNoCoalesce;
  struct Case {
    const char* name;
    std::vector<InputPacket> records;
    std::vector<InjectedInput> expected;  // one batch each
  };
  const Case cases[] = {
      {"move without buttons", {InputPacket::mouse_move(-3, 4, 0)}, {InjectedInput::mouse(-3, 4, 0, 0x2001)}},
      {"move pressing left", {InputPacket::mouse_move(1, 0, kButtonLeft)},
       {InjectedInput::mouse(1, 0, 0, kMoveFlags | kMouseLeftDown)}},
      {"buttons change both ways",
       {InputPacket::mouse_buttons(kButtonLeft | kButtonMiddle), InputPacket::mouse_buttons(kButtonRight)},
       {InjectedInput::mouse(0, 0, 0, kMouseLeftDown | kMouseMiddleDown),
        InjectedInput::mouse(0, 0, 0, kMouseLeftUp | kMouseMiddleUp | kMouseRightDown)}},
      {"unchanged buttons inject nothing",
       {InputPacket::mouse_buttons(kButtonRight), InputPacket::mouse_buttons(kButtonRight)},
       {InjectedInput::mouse(0, 0, 0, kMouseRightDown)}},
      {"a move carries the release",
       {InputPacket::mouse_buttons(kButtonLeft), InputPacket::mouse_move(0, -1, 0)},
       {InjectedInput::mouse(0, 0, 0, kMouseLeftDown), InjectedInput::mouse(0, -1, 0, kMoveFlags | kMouseLeftUp)}},
      {"wheel", {InputPacket::wheel(-240)}, {InjectedInput::mouse(0, 0, -240, kMouseWheel)}},
      {"key down and up", {InputPacket::key(true, 0x41, 0x1E, false), InputPacket::key(false, 0x41, 0x1E, false)},
       {InjectedInput::key(0x41, 0x1E, 8), InjectedInput::key(0x41, 0x1E, 10)}},
      {"extended key", {InputPacket::key(true, 0xA3, 0x1D, true), InputPacket::key(false, 0xA3, 0x1D, true)},
       {InjectedInput::key(0xA3, 0x1D, 9), InjectedInput::key(0xA3, 0x1D, 11)}},
      {"no operation and unknown types", {InputPacket::nop(), unknown_type(6), unknown_type(255)}, {}},
  };
  for (const Case& c : cases) {
    FakeInputInjector injector;
    InputDispatcher dispatcher(injector);
    for (const InputPacket& record : c.records) dispatcher.dispatch(record);
    const auto batches = injector.batches();
    ASSERT_EQ(batches.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < batches.size(); ++i) {
      ASSERT_EQ(batches[i].size(), 1u) << c.name;
      EXPECT_EQ(batches[i][0], c.expected[i]) << c.name << ": input " << i;
    }
  }
}

InputPacket numbered(InputPacket packet, uint16_t seq) {
  packet.seq = seq;
  return packet;
}

// A reordering link delivers a record behind newer ones: it must not undo
// what they set, and a press it carries becomes a tap. Sequence numbers wrap
// at 65536.
TEST(InputDispatcher, ALateRecordNeverUndoesANewerOne) {
  constexpr uint32_t kMoveFlags = kMouseMove | kMouseMoveNoCoalesce;
  const InputPacket a_down = InputPacket::key(true, 0x41, 0x1E, false);
  const InputPacket a_up = InputPacket::key(false, 0x41, 0x1E, false);
  const InputPacket b_down = InputPacket::key(true, 0x42, 0x30, false);
  struct Case {
    const char* name;
    std::vector<InputPacket> records;  // in arrival order
    std::vector<InjectedInput> expected;
    size_t dropped;
    size_t keys_held;
  };
  const Case cases[] = {
      {"in order", {numbered(a_down, 10), numbered(a_up, 11)},
       {InjectedInput::key(0x41, 0x1E, 8), InjectedInput::key(0x41, 0x1E, 10)}, 0, 0},
      {"a release overtakes its press: a tap", {numbered(a_up, 11), numbered(a_down, 10)},
       {InjectedInput::key(0x41, 0x1E, 10), InjectedInput::key(0x41, 0x1E, 8), InjectedInput::key(0x41, 0x1E, 10)}, 0,
       0},
      {"a press overtakes its release: the key stays down", {numbered(a_down, 11), numbered(a_up, 10)},
       {InjectedInput::key(0x41, 0x1E, 8)}, 1, 1},
      {"another key's late record still applies", {numbered(a_up, 11), numbered(b_down, 10)},
       {InjectedInput::key(0x41, 0x1E, 10), InjectedInput::key(0x42, 0x30, 8)}, 0, 1},
      {"across the wrap", {numbered(a_down, 3), numbered(a_up, 65534)}, {InjectedInput::key(0x41, 0x1E, 8)}, 1, 1},
      {"a key last touched long ago", {numbered(a_up, 100), numbered(b_down, 200), numbered(a_down, 90 + 65536 / 2)},
       {InjectedInput::key(0x41, 0x1E, 10), InjectedInput::key(0x42, 0x30, 8), InjectedInput::key(0x41, 0x1E, 8)}, 0,
       2},
      {"a late press of a button: a click", {numbered(InputPacket::mouse_buttons(0), 21),
                                             numbered(InputPacket::mouse_buttons(kButtonLeft), 20)},
       {InjectedInput::mouse(0, 0, 0, kMouseLeftDown), InjectedInput::mouse(0, 0, 0, kMouseLeftUp)}, 0, 0},
      {"a late release of a button", {numbered(InputPacket::mouse_buttons(kButtonRight), 21),
                                      numbered(InputPacket::mouse_buttons(0), 20)},
       {InjectedInput::mouse(0, 0, 0, kMouseRightDown)}, 1, 0},
      {"a late move pressing a button: moves and clicks",
       {numbered(InputPacket::mouse_buttons(0), 51), numbered(InputPacket::mouse_move(1, 1, kButtonLeft), 50)},
       {InjectedInput::mouse(1, 1, 0, kMoveFlags | kMouseLeftDown), InjectedInput::mouse(0, 0, 0, kMouseLeftUp)}, 0, 0},
      {"a late move moves but keeps the buttons",
       {numbered(InputPacket::mouse_buttons(kButtonLeft), 30), numbered(InputPacket::mouse_move(0, 2, kButtonLeft), 32),
        numbered(InputPacket::mouse_move(5, 0, 0), 31)},
       {InjectedInput::mouse(0, 0, 0, kMouseLeftDown), InjectedInput::mouse(0, 2, 0, kMoveFlags),
        InjectedInput::mouse(5, 0, 0, kMoveFlags)},
       0, 0},
      {"a late wheel turns", {numbered(InputPacket::wheel(120), 41), numbered(InputPacket::wheel(-120), 40)},
       {InjectedInput::mouse(0, 0, 120, kMouseWheel), InjectedInput::mouse(0, 0, -120, kMouseWheel)}, 0, 0},
  };
  for (const Case& c : cases) {
    FakeInputInjector injector;
    InputDispatcher dispatcher(injector);
    size_t dropped = 0;
    for (const InputPacket& record : c.records) dropped += dispatcher.dispatch(record) ? 0 : 1;
    std::vector<InjectedInput> injected;
    for (const auto& batch : injector.batches()) injected.insert(injected.end(), batch.begin(), batch.end());
    EXPECT_EQ(injected, c.expected) << c.name;
    EXPECT_EQ(dropped, c.dropped) << c.name;
    EXPECT_EQ(dispatcher.pressed_key_count(), c.keys_held) << c.name;
  }
}

std::vector<InjectedInput> modifier_and_button_ups() {
  std::vector<InjectedInput> ups;
  for (uint16_t key : {0x12, 0xA4, 0xA5, 0x11, 0xA2, 0xA3, 0x10, 0xA0, 0xA1, 0x5B, 0x5C}) {
    ups.push_back(InjectedInput::key(key, 0, kKeyUp));
  }
  return ups;
}

const std::vector<InjectedInput> kButtonUps = {InjectedInput::mouse(0, 0, 0, kMouseLeftUp),
                                               InjectedInput::mouse(0, 0, 0, kMouseRightUp),
                                               InjectedInput::mouse(0, 0, 0, kMouseMiddleUp)};

TEST(InputDispatcher, ReleasesHeldKeysOnceThenModifiersThenButtons) {
  FakeInputInjector injector;
  InputDispatcher dispatcher(injector);
  dispatcher.dispatch(InputPacket::key(true, 0x41, 0x1E, false));
  dispatcher.dispatch(InputPacket::key(true, 0x41, 0x1E, false));  // auto-repeat: still one key
  dispatcher.dispatch(InputPacket::key(true, 0x25, 0x4B, true));
  dispatcher.dispatch(InputPacket::key(true, 0x42, 0x30, false));
  dispatcher.dispatch(InputPacket::key(false, 0x42, 0x30, false));  // released by the launcher
  dispatcher.dispatch(InputPacket::mouse_buttons(kButtonLeft));
  EXPECT_EQ(dispatcher.pressed_key_count(), 2u);
  injector.clear();

  dispatcher.release_pressed_keys();
  auto batches = injector.batches();
  ASSERT_EQ(batches.size(), 3u);
  auto held = batches[0];
  std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.virtual_key < b.virtual_key; });
  EXPECT_EQ(held, (std::vector<InjectedInput>{InjectedInput::key(0x25, 0x4B, 11), InjectedInput::key(0x41, 0x1E, 10)}));
  EXPECT_EQ(batches[1], modifier_and_button_ups());
  EXPECT_EQ(batches[2], kButtonUps);
  EXPECT_EQ(dispatcher.pressed_key_count(), 0u);

  // Nothing held: the modifiers and buttons still go up; the button mask was
  // reset, so a left press after the release is a transition again.
  injector.clear();
  dispatcher.release_pressed_keys();
  batches = injector.batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0], modifier_and_button_ups());
  EXPECT_EQ(batches[1], kButtonUps);
  injector.clear();
  dispatcher.dispatch(InputPacket::mouse_buttons(kButtonLeft));
  EXPECT_EQ(injector.inputs(), (std::vector<InjectedInput>{InjectedInput::mouse(0, 0, 0, kMouseLeftDown)}));
}

}  // namespace
}  // namespace vn
