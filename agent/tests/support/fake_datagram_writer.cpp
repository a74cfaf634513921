/*
 * A scripted datagram sink for tests. FakeDatagramWire hands out writers that forward each batch
 * to it. Each write consumes the next FakeWriteStep to decide how many datagrams are accepted
 * (copied and kept), refused, or left pending. A mutex guards the script and the records, so
 * writer calls and the test can share one wire across threads.
 */
#include "support/fake_datagram_writer.h"

#include <algorithm>

namespace vn::test {

class FakeDatagramWriter final : public network::DatagramWriter {
 public:
  explicit FakeDatagramWriter(FakeDatagramWire& wire) : wire_(wire) {}
  // Forwards only the batch and ignores the two trailing arguments; the wire must outlive the
  // writer.
  network::DatagramWriteResult write(std::span<const network::DatagramView> datagrams, const void*,
                                     size_t) override {
    return wire_.write(datagrams);
  }
  std::string method() const override { return "fake"; }

 private:
  FakeDatagramWire& wire_;
};

void FakeDatagramWire::script(std::vector<FakeWriteStep> steps) {
  std::lock_guard lock(mutex_);
  // Replaces any steps not yet consumed.
  steps_.assign(steps.begin(), steps.end());
}

std::vector<std::vector<uint8_t>> FakeDatagramWire::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

size_t FakeDatagramWire::write_calls() const {
  std::lock_guard lock(mutex_);
  return offered_.size();
}

std::vector<size_t> FakeDatagramWire::offered() const {
  std::lock_guard lock(mutex_);
  return offered_;
}

std::unique_ptr<network::DatagramWriter> FakeDatagramWire::make_writer() {
  return std::make_unique<FakeDatagramWriter>(*this);
}

network::DatagramWriteResult FakeDatagramWire::write(std::span<const network::DatagramView> datagrams) {
  std::lock_guard lock(mutex_);
  offered_.push_back(datagrams.size());
  // Once the script runs out, a default-constructed FakeWriteStep applies.
  FakeWriteStep step;
  if (!steps_.empty()) {
    step = steps_.front();
    steps_.pop_front();
  }
  network::DatagramWriteResult result;
  result.accepted = std::min(step.accept, datagrams.size());
  for (size_t i = 0; i < result.accepted; ++i) {
    accepted_.emplace_back(datagrams[i].data, datagrams[i].data + datagrams[i].size);
  }
  // Refusals come only from what follows the accepted prefix: 5 offered, accept 3 and refuse 4
  // give 3 accepted and 2 refused. The error is set only when something was refused.
  result.refused = std::min(step.refuse, datagrams.size() - result.accepted);
  if (result.refused > 0) result.error = step.error;
  // would_block is reported only when some datagrams were neither accepted nor refused.
  result.would_block = step.would_block && result.accepted + result.refused < datagrams.size();
  return result;
}

}  // namespace vn::test
