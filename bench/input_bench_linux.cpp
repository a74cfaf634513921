// The launcher's input on the agent: the cost of one record from an opened
// datagram to the injection call (open, replay window, dispatch), and the
// receive-to-inject latency over loopback UDP, once with an injector that only
// counts and once with XTest on a private Xvfb. Wall-clock time; one record
// in flight at a time, so the latency is the time per iteration.
#include <asio/ip/udp.hpp>
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "input/input_dispatcher.h"
#include "input/input_injector.h"
#include "input/input_packet.h"
#include "input/input_receiver.h"
#include "input/replay_window.h"
#include "support/io_threads.h"
#include "support/xvfb_linux.h"

namespace {

using asio::ip::udp;

constexpr std::array<uint8_t, vn::kInputKeySize> kKey{42};

// Counts injected inputs; passes them on to `next` when there is one.
class CountingInjector final : public vn::InputInjector {
 public:
  explicit CountingInjector(vn::InputInjector* next = nullptr) : next_(next) {}
  size_t inject(std::span<const vn::InjectedInput> inputs) override {
    const size_t done = next_ != nullptr ? next_->inject(inputs) : inputs.size();
    injected_.fetch_add(inputs.size(), std::memory_order_release);
    return done;
  }
  uint64_t injected() const { return injected_.load(std::memory_order_acquire); }

 protected:
  void restore() override {}

 private:
  vn::InputInjector* next_;
  std::atomic<uint64_t> injected_{0};
};

std::array<uint8_t, vn::kInputDatagramSize> move_datagram(uint16_t seq) {
  vn::InputPacket packet = vn::InputPacket::mouse_move(seq % 2 == 0 ? 1 : -1, 0, 0);
  packet.seq = seq;
  std::array<uint8_t, vn::kInputNonceSize> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  return vn::seal_input_datagram(kKey, packet, nonce);
}

// Open, window and dispatch of one record on the calling thread.
void BM_InputRecordPath(benchmark::State& state) {
  CountingInjector injector;
  vn::InputDispatcher dispatcher(injector);
  vn::ReplayWindow window;
  std::vector<std::array<uint8_t, vn::kInputDatagramSize>> datagrams;
  for (uint32_t seq = 0; seq < 65536; ++seq) datagrams.push_back(move_datagram(static_cast<uint16_t>(seq)));
  size_t next = 0;
  for (auto _ : state) {
    vn::InputPacket packet;
    if (vn::open_input_datagram(kKey, datagrams[next], &packet) == vn::InputOpenResult::ok &&
        window.accept(packet.seq)) {
      dispatcher.dispatch(packet);
    }
    next = (next + 1) % datagrams.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(injector.injected()));
}
BENCHMARK(BM_InputRecordPath);

// One datagram sent over loopback, then a spin until its injection call.
void run_loopback(benchmark::State& state, vn::InputInjector* device) {
  spdlog::set_level(spdlog::level::warn);
  vn::test::IoThreads io_threads(1);
  CountingInjector injector(device);
  vn::InputReceiver receiver(io_threads.io(), injector);
  receiver.set_key(kKey.data(), kKey.size());
  if (!receiver.start(0)) {
    state.SkipWithError("the receiver did not start");
    return;
  }
  udp::socket launcher(io_threads.io(), udp::v4());
  const udp::endpoint to(asio::ip::address_v4::loopback(), receiver.local_port());
  uint16_t seq = 0;
  for (auto _ : state) {
    const uint64_t before = injector.injected();
    launcher.send_to(asio::buffer(move_datagram(seq++)), to);
    while (injector.injected() == before) std::this_thread::yield();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_InputLoopbackCounting(benchmark::State& state) { run_loopback(state, nullptr); }
BENCHMARK(BM_InputLoopbackCounting)->UseRealTime();

// The same with the XTest injector on a private Xvfb (one for the process).
void BM_InputLoopbackXTest(benchmark::State& state) {
  static vn::test::XvfbServer server;
  static const bool started = [] {
    if (!server.start()) return false;
    setenv("DISPLAY", server.display_name().c_str(), 1);
    return true;
  }();
  if (!started) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  std::unique_ptr<vn::InputInjector> xtest = vn::InputInjector::Create();
  if (xtest == nullptr) {
    state.SkipWithError("no XTest injector");
    return;
  }
  run_loopback(state, xtest.get());
}
BENCHMARK(BM_InputLoopbackXTest)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
