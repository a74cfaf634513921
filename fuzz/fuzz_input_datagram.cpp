// The launcher's input datagrams: opening, the replay window and the dispatch
// into injected inputs. The input is a series of datagrams, each introduced
// by a control byte and a length byte: with the control byte's low bit set,
// the first 28 bytes of the datagram are sealed with the test key first, so
// that the window and the dispatch see records and not only failed tags.
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "input/input_dispatcher.h"
#include "input/input_packet.h"
#include "input/replay_window.h"
#include "support/fake_input_injector.h"

using namespace vn;

namespace {

constexpr std::array<uint8_t, kInputKeySize> kKey{7, 7, 7};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    spdlog::set_level(spdlog::level::off);
    return sodium_init() >= 0;
  }();
  if (!ready) return 0;

  test::FakeInputInjector injector;
  InputDispatcher dispatcher(injector);
  ReplayWindow window;
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t control = data[at];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    const uint8_t* body = data + at + 2;
    at += 2 + length;

    std::array<uint8_t, kInputReceiveBufferSize> datagram{};
    size_t datagram_size = std::min(length, datagram.size());
    std::copy(body, body + datagram_size, datagram.begin());
    if ((control & 1) != 0) {
      std::array<uint8_t, kInputPacketSize> plaintext{};
      std::copy(body, body + std::min(length, plaintext.size()), plaintext.begin());
      const std::array<uint8_t, kInputNonceSize> nonce{control};
      InputPacket packet = decode_input_packet(plaintext);
      const auto sealed = seal_input_datagram(kKey, packet, nonce);
      std::copy(sealed.begin(), sealed.end(), datagram.begin());
      datagram_size = sealed.size();
    }

    InputPacket packet;
    if (open_input_datagram(kKey, std::span<const uint8_t>(datagram.data(), datagram_size), &packet) !=
        InputOpenResult::ok) {
      continue;
    }
    if (window.accept(packet.seq)) dispatcher.dispatch(packet);
  }
  dispatcher.release_pressed_keys();
  if (dispatcher.pressed_key_count() != 0) std::abort();
  return 0;
}
