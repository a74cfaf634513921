#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "input/input_injector.h"

namespace vn::test {

// An injector that records each batch it is given instead of injecting it.
// Thread-safe: the receiver injects from the I/O threads while a test reads.
class FakeInputInjector final : public InputInjector {
 public:
  size_t inject(std::span<const InjectedInput> inputs) override {
    std::lock_guard lock(mutex_);
    batches_.emplace_back(inputs.begin(), inputs.end());
    return inputs.size();
  }

  std::vector<std::vector<InjectedInput>> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  // Every injected input, in order, batches flattened.
  std::vector<InjectedInput> inputs() const {
    std::lock_guard lock(mutex_);
    std::vector<InjectedInput> all;
    for (const auto& batch : batches_) all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    batches_.clear();
  }
  int crash_releases() const { return crash_releases_; }

 protected:
  void restore() override { ++crash_releases_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<InjectedInput>> batches_;
  std::atomic<int> crash_releases_{0};
};

}  // namespace vn::test
