#include "network/transport/datagram_writer.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstring>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103  // Linux 4.18 and later
#endif

namespace vn::network {
namespace {

// The control message of a segmented send: the segment size.
union SegmentControl {
  char bytes[CMSG_SPACE(sizeof(uint16_t))];
  cmsghdr align;
};

bool kernel_has_segmentation(int fd) {
  int value = 0;
  socklen_t length = sizeof(value);
  return ::getsockopt(fd, SOL_UDP, UDP_SEGMENT, &value, &length) == 0;
}

// Errors that a segmented send can get where a plain one would not: a kernel
// or device without the offload, or a path MTU below the segment size.
bool may_be_segmentation_error(int error) {
  return error == EIO || error == EINVAL || error == EOPNOTSUPP || error == ENOPROTOOPT || error == EMSGSIZE;
}

std::string error_text(int error) {
  return std::system_category().message(error);
}

class SendmmsgWriter final : public DatagramWriter {
 public:
  explicit SendmmsgWriter(int fd) : fd_(fd), segmentation_(kernel_has_segmentation(fd)) {}

  DatagramWriteResult write(std::span<const DatagramView> datagrams, const void* destination,
                            size_t destination_size) override {
    DatagramWriteResult result;
    if (datagrams.size() > kMaxDatagramsPerWrite) datagrams = datagrams.first(kMaxDatagramsPerWrite);
    const size_t messages = build(datagrams, destination, destination_size);
    if (messages == 0) return result;
    int sent = 0;
    do {
      sent = ::sendmmsg(fd_, headers_.data(), static_cast<unsigned>(messages), MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent > 0) {
      for (int m = 0; m < sent; ++m) result.accepted += run_lengths_[static_cast<size_t>(m)];
      return result;  // a short count: the next call meets what stopped it
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      result.would_block = true;
      return result;
    }
    if (run_lengths_[0] > 1 && may_be_segmentation_error(error)) return retry_without_segmentation(datagrams, destination, destination_size, error);
    result.refused = run_lengths_[0];
    result.error = error_text(error);
    return result;
  }

  std::string method() const override {
    return segmentation_ ? "sendmmsg with UDP segmentation offload" : "sendmmsg";
  }

 private:
  // Fills the message headers for the datagrams, one per segmented run (or
  // per datagram without the offload); returns how many.
  size_t build(std::span<const DatagramView> datagrams, const void* destination, size_t destination_size) {
    size_t message = 0;
    size_t index = 0;
    while (index < datagrams.size()) {
      const std::span<const DatagramView> rest = datagrams.subspan(index);
      const size_t run = segmentation_ ? segment_run_length(rest) : 1;
      for (size_t k = 0; k < run; ++k) {
        vectors_[index + k].iov_base = const_cast<uint8_t*>(rest[k].data);
        vectors_[index + k].iov_len = rest[k].size;
      }
      mmsghdr& entry = headers_[message];
      std::memset(&entry, 0, sizeof(entry));
      entry.msg_hdr.msg_name = const_cast<void*>(destination);
      entry.msg_hdr.msg_namelen = static_cast<socklen_t>(destination_size);
      entry.msg_hdr.msg_iov = &vectors_[index];
      entry.msg_hdr.msg_iovlen = run;
      if (run > 1) {
        SegmentControl& control = controls_[message];
        std::memset(&control, 0, sizeof(control));
        entry.msg_hdr.msg_control = control.bytes;
        entry.msg_hdr.msg_controllen = sizeof(control.bytes);
        cmsghdr* header = CMSG_FIRSTHDR(&entry.msg_hdr);
        header->cmsg_level = SOL_UDP;
        header->cmsg_type = UDP_SEGMENT;
        header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const auto segment = static_cast<uint16_t>(rest[0].size);
        std::memcpy(CMSG_DATA(header), &segment, sizeof(segment));
      }
      run_lengths_[message] = run;
      ++message;
      index += run;
    }
    return message;
  }

  // A segmented run failed: its first datagram alone tells whether the
  // offload was at fault (then it stays off) or the datagram itself.
  DatagramWriteResult retry_without_segmentation(std::span<const DatagramView> datagrams, const void* destination,
                                                 size_t destination_size, int segmented_error) {
    segmentation_ = false;
    DatagramWriteResult single = write(datagrams.first(1), destination, destination_size);
    if (single.accepted == 1) {
      spdlog::info("UDP sender: segmentation offload refused ({}), sending datagram by datagram",
                   error_text(segmented_error));
      return single;
    }
    segmentation_ = true;  // the datagram itself fails: the offload was not the cause
    return single;
  }

  const int fd_;
  bool segmentation_;
  std::array<mmsghdr, kMaxDatagramsPerWrite> headers_{};
  std::array<iovec, kMaxDatagramsPerWrite> vectors_{};
  std::array<SegmentControl, kMaxDatagramsPerWrite> controls_{};
  std::array<size_t, kMaxDatagramsPerWrite> run_lengths_{};
};

}  // namespace

std::unique_ptr<DatagramWriter> DatagramWriter::Create(uintptr_t native_socket) {
  return std::make_unique<SendmmsgWriter>(static_cast<int>(native_socket));
}

}  // namespace vn::network
