/*
 * Implements the CPU frame reader where captured frames already are CPU pictures. open() accepts
 * only CPU device handles, and map() hands back the frame's own picture, so there is nothing to
 * allocate, copy or release.
 */
#include <spdlog/spdlog.h>

#include <utility>

#include "encode/cpu_frame_reader.h"

namespace vn::encode {
namespace {

// X11 frames arrive as CPU pictures: nothing to copy, nothing to hold.
class PictureFrameReader final : public CpuFrameReader {
 public:
  explicit PictureFrameReader(std::string owner) : owner_(std::move(owner)) {}

  bool open(const capture::DeviceHandle& device) override {
    if (device.kind != capture::DeviceHandle::Kind::kCpu) {
      spdlog::error("{}: only CPU pictures can be read on this platform", owner_);
      return false;
    }
    return true;
  }
  void close() override {}
  void reset() override {}

  bool map(const capture::CapturedFrame& frame, capture::CpuPicture& view) override {
    // A frame without pixels fails without a log line, and `view` stays untouched.
    if (frame.picture.pixels == nullptr) return false;
    view = frame.picture;
    return true;
  }
  void unmap() override {}

 private:
  std::string owner_;
};

}  // namespace

std::unique_ptr<CpuFrameReader> CpuFrameReader::Create(std::string owner) {
  return std::make_unique<PictureFrameReader>(std::move(owner));
}

}  // namespace vn::encode
