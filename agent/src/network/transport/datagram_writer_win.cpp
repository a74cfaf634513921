#include "network/transport/datagram_writer.h"

// winsock2.h before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <spdlog/spdlog.h>

#include <array>
#include <system_error>

namespace vn::network {
namespace {

// UDP_SEND_MSG_SIZE of ws2ipdef.h (missing from MinGW's headers): with it set
// to S, one send of more than S bytes leaves as datagrams of S bytes, the last
// one shorter. Windows 10 2004 and later; elsewhere (and under Wine) the
// option is refused and every datagram is its own send.
constexpr int kUdpSendMessageSize = 2;

std::string error_text(int error) {
  return std::system_category().message(error);
}

class WinsockWriter final : public DatagramWriter {
 public:
  explicit WinsockWriter(SOCKET socket) : socket_(socket), offload_(set_segment_size(0)) {}

  DatagramWriteResult write(std::span<const DatagramView> datagrams, const void* destination,
                            size_t destination_size) override {
    DatagramWriteResult result;
    if (datagrams.size() > kMaxDatagramsPerWrite) datagrams = datagrams.first(kMaxDatagramsPerWrite);
    while (result.accepted < datagrams.size()) {
      const std::span<const DatagramView> rest = datagrams.subspan(result.accepted);
      size_t run = offload_ ? segment_run_length(rest) : 1;
      if (!prepare(rest, run)) {
        result.refused = 1;
        result.error = "cannot turn UDP send offload off for a larger datagram";
        return result;
      }
      for (size_t k = 0; k < run; ++k) {
        buffers_[k].buf = reinterpret_cast<CHAR*>(const_cast<uint8_t*>(rest[k].data));
        buffers_[k].len = static_cast<ULONG>(rest[k].size);
      }
      DWORD bytes = 0;
      const int status =
          ::WSASendTo(socket_, buffers_.data(), static_cast<DWORD>(run), &bytes, 0,
                      static_cast<const sockaddr*>(destination), static_cast<int>(destination_size), nullptr, nullptr);
      if (status == 0) {
        result.accepted += run;
        continue;
      }
      const int error = ::WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        result.would_block = true;
        return result;
      }
      if (run > 1) {
        // The offload may be at fault: the run's first datagram alone decides.
        offload_ = false;
        DatagramWriteResult single = write(rest.first(1), destination, destination_size);
        if (single.accepted == 1) {
          spdlog::info("UDP sender: send offload refused ({}), sending datagram by datagram", error_text(error));
          result.accepted += 1;
          continue;
        }
        offload_ = true;
        single.accepted = result.accepted;
        return single;
      }
      result.refused = 1;
      result.error = error_text(error);
      return result;
    }
    return result;
  }

  std::string method() const override { return offload_ ? "WSASendTo with UDP send offload" : "WSASendTo"; }

 private:
  // Sets the socket's segment size for a send of `run` datagrams: theirs for
  // a run, none (0) for a lone datagram larger than the size in force.
  bool prepare(std::span<const DatagramView> rest, size_t& run) {
    if (offload_ && run > 1) {
      if (segment_ == rest[0].size || set_segment_size(rest[0].size)) return true;
      offload_ = false;
      spdlog::info("UDP sender: send offload refused, sending datagram by datagram");
      run = 1;
    }
    // A lone datagram: no segment size in force may cut it.
    if (segment_ == 0 || rest[0].size <= segment_) return true;
    return set_segment_size(0);
  }

  bool set_segment_size(size_t size) {
    const DWORD value = static_cast<DWORD>(size);
    if (::setsockopt(socket_, IPPROTO_UDP, kUdpSendMessageSize, reinterpret_cast<const char*>(&value),
                     sizeof(value)) != 0) {
      return false;
    }
    segment_ = size;
    return true;
  }

  const SOCKET socket_;
  size_t segment_ = 0;  // the segment size in force; 0: none
  bool offload_;
  std::array<WSABUF, kMaxSegmentsPerSend> buffers_{};
};

}  // namespace

std::unique_ptr<DatagramWriter> DatagramWriter::Create(uintptr_t native_socket) {
  return std::make_unique<WinsockWriter>(static_cast<SOCKET>(native_socket));
}

}  // namespace vn::network
