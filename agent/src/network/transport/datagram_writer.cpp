#include "network/transport/datagram_writer.h"

namespace vn::network {

size_t segment_run_length(std::span<const DatagramView> datagrams) {
  if (datagrams.empty()) return 0;
  const size_t segment = datagrams.front().size;
  if (segment == 0) return 1;
  size_t count = 0;
  size_t bytes = 0;
  for (const DatagramView& datagram : datagrams) {
    if (count == kMaxSegmentsPerSend || bytes + datagram.size > kMaxSegmentedBytes || datagram.size > segment ||
        datagram.size == 0) {
      break;
    }
    ++count;
    bytes += datagram.size;
    if (datagram.size < segment) break;  // a shorter datagram ends the run
  }
  return count == 0 ? 1 : count;  // an oversized datagram goes alone
}

}  // namespace vn::network
