#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/transport/datagram_writer.h"

namespace vn::test {

// What the fake kernel does on one write() call: take up to `accept`
// datagrams, then refuse `refuse` with `error`, then report a full buffer
// when `would_block`.
struct FakeWriteStep {
  size_t accept = SIZE_MAX;
  size_t refuse = 0;
  bool would_block = false;
  std::string error = "No buffer space available";
};

// The record of a fake writer, shared with the test: the steps to play (one
// per call, then everything is accepted) and the datagrams the "kernel" took,
// in order.
class FakeDatagramWire {
 public:
  void script(std::vector<FakeWriteStep> steps);
  std::vector<std::vector<uint8_t>> accepted() const;
  size_t write_calls() const;
  // Datagrams offered per call, in order.
  std::vector<size_t> offered() const;

  // The writer that plays this wire; any number may share it.
  std::unique_ptr<network::DatagramWriter> make_writer();

 private:
  friend class FakeDatagramWriter;
  network::DatagramWriteResult write(std::span<const network::DatagramView> datagrams);

  mutable std::mutex mutex_;
  std::deque<FakeWriteStep> steps_;
  std::vector<std::vector<uint8_t>> accepted_;
  std::vector<size_t> offered_;
};

}  // namespace vn::test
