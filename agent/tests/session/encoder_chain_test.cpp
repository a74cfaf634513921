/*
 * Tests how open_first_encoder walks a list of encoder candidates, each with a class name, a
 * fallback warning and an optional create function; a candidate with no create function stands for
 * an encoder not in the build. Fake chains record which candidates were constructed and whether
 * each initializes. A log capture checks the setup, fallback and failure lines. Further tests
 * check the H.264 warning for HEVC requests and the contents of the standard chain.
 */
#include "core/session/encoder_chain.h"

#include <gtest/gtest.h>

#include "support/fake_encoder.h"
#include "support/log_capture.h"

namespace vn {
namespace {

// When present is false, the candidate gets no create function.
struct Slot {
  bool present;  // part of the build
  bool opens;
};

// A chain of fake encoders named "A", "B", "C" with the standard chain's lines.
std::vector<EncoderCandidate> fake_chain(const std::vector<Slot>& slots, std::vector<std::string>* opened) {
  const char* names[] = {"A", "B", "C"};
  std::vector<EncoderCandidate> chain;
  for (size_t i = 0; i < slots.size(); ++i) {
    EncoderCandidate candidate{names[i], std::string("fallback from ") + names[i], nullptr};
    if (slots[i].present) {
      // The lambda captures copies of the slot and name, so it does not depend on fake_chain's
      // locals after fake_chain returns. opened must outlive the chain. The name is recorded on
      // every construction, including those whose initialize then fails.
      candidate.create = [slot = slots[i], name = std::string(names[i]), opened] {
        auto encoder = std::make_unique<test::FakeEncoder>();
        encoder->initialize_ok = slot.opens;
        opened->push_back(name);
        return encoder;
      };
    }
    chain.push_back(std::move(candidate));
  }
  return chain;
}

TEST(EncoderChain, TheFirstEncoderThatOpensWinsAndEachFailureSaysWhereItGoesNext) {
  struct Case {
    const char* name;
    std::vector<Slot> slots;
    std::vector<std::string> tried;
    bool opened;
    std::vector<std::string> lines;
  };
  // The second case shows an absent candidate is skipped without being constructed but still logs
  // its fallback line. The critical line appears only after every candidate has failed.
  const Case cases[] = {
      {"first opens", {{true, true}, {true, true}}, {"A"}, true,
       {"info: Agent session setup: constructing A", "info: Agent session setup: calling A::initialize",
        "info: Agent session setup: encoder = fake encoder"}},
      {"first fails, absent second, third opens", {{true, false}, {false, false}, {true, true}}, {"A", "C"}, true,
       {"warning: fallback from A", "warning: fallback from B", "info: Agent session setup: encoder = fake encoder"}},
      {"none opens", {{true, false}, {true, false}}, {"A", "B"}, false,
       {"warning: fallback from A", "warning: fallback from B",
        "critical: No usable video encoder (NVENC and software both failed)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> tried;
    test::LogCapture log;
    // The empty config leaves EncoderConfig's defaults.
    auto encoder = open_first_encoder(fake_chain(c.slots, &tried), capture::DeviceHandle::cpu(), {});
    EXPECT_EQ(encoder != nullptr, c.opened);
    EXPECT_EQ(tried, c.tried);
    for (const std::string& line : c.lines) EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();
  }
}

TEST(EncoderChain, AnHevcSessionOnAnH264OnlyEncoderStreamsH264WithAWarning) {
  for (const char* codec : {"hevc", "h265", "h264"}) {
    SCOPED_TRACE(codec);
    std::vector<std::string> tried;
    encode::EncoderConfig config;
    config.codec = codec;
    test::LogCapture log;
    ASSERT_NE(open_first_encoder(fake_chain({{true, true}}, &tried), capture::DeviceHandle::cpu(), config), nullptr);
    // The warning is expected for "hevc" and "h265" but not for "h264". "fake encoder" is the
    // fake's reported name, as the setup lines show.
    EXPECT_EQ(log.contains("Agent session setup: no HEVC encoder on this machine; fake encoder streams H.264 instead"),
              std::string(codec) != "h264")
        << log.dump();
  }
}

TEST(EncoderChain, TheStandardChainIsNvencAmfSoftware) {
  const auto chain = standard_encoder_chain(nullptr);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].class_name, "NvencEncoder");
  EXPECT_EQ(chain[0].fallback_line, "NVENC unavailable - trying AMD AMF");
  EXPECT_EQ(chain[1].class_name, "AmfEncoder");
  EXPECT_EQ(chain[1].fallback_line, "AMF unavailable - falling back to software H.264");
  // The second candidate has no create function, so open_first_encoder skips it straight to the
  // software encoder after logging its fallback line.
  EXPECT_FALSE(chain[1].create);
  EXPECT_EQ(chain[2].class_name, "SoftwareEncoder");
  EXPECT_TRUE(chain[0].create && chain[2].create);
  EXPECT_EQ(chain[0].create()->info().name, "NVENC");
  EXPECT_EQ(chain[2].create()->info().name, "OpenH264 (software)");
}

}  // namespace
}  // namespace vn
