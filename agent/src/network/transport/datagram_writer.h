#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Hands many datagrams to the kernel per system call. Linux uses sendmmsg,
// with UDP segmentation offload (one buffer cut into equal datagrams by the
// kernel or the card) where the kernel has it; Windows sends datagram by
// datagram on a non-blocking socket, with UDP send offload where the system
// has it. Both fall back by themselves when the offload is refused.
namespace vn::network {

// One datagram's bytes, borrowed for a write() call.
struct DatagramView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// What one write() did with the front of the datagrams it was given: the
// first `accepted` went to the kernel; the `refused` after them were not sent
// because of `error` (each one is a send error to count; the caller goes on
// after them); then, when `would_block`, the socket's buffer was full and the
// rest must wait until it is writable. Whatever lies beyond was not tried.
struct DatagramWriteResult {
  size_t accepted = 0;
  size_t refused = 0;
  bool would_block = false;
  std::string error;  // the system's text for the refusal
};

class DatagramWriter {
 public:
  // Writes through `native_socket` (the socket's handle or descriptor), which
  // must be open and non-blocking and outlive the writer.
  static std::unique_ptr<DatagramWriter> Create(uintptr_t native_socket);

  virtual ~DatagramWriter() = default;

  // Sends the datagrams in order, all to `destination` (a socket address of
  // `destination_size` bytes), in as few system calls as the system allows.
  // Never blocks. Called by one thread at a time.
  virtual DatagramWriteResult write(std::span<const DatagramView> datagrams, const void* destination,
                                    size_t destination_size) = 0;

  // How it sends right now, for the log ("sendmmsg with segmentation offload").
  virtual std::string method() const = 0;
};

// The most datagrams one write() takes to the kernel at once.
inline constexpr size_t kMaxDatagramsPerWrite = 64;

// Segmentation offload cuts one buffer into datagrams of one size, the last
// of which may be shorter, within the limits below. Returns how many of the
// front datagrams form such a run: at least 1 for a non-empty list.
inline constexpr size_t kMaxSegmentsPerSend = 64;
inline constexpr size_t kMaxSegmentedBytes = 65000;
size_t segment_run_length(std::span<const DatagramView> datagrams);

}  // namespace vn::network
