#include "input/replay_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace vn {
namespace {

struct Arrival {
  uint16_t seq;
  bool accepted;
};

TEST(ReplayWindow, AcceptsEachSequenceOnceWithinSixtyFourOfTheNewest) {
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
  };
  const Case cases[] = {
      {"duplicate", {{10, true}, {10, false}, {11, true}, {10, false}, {11, false}}},
      {"late but new", {{10, true}, {12, true}, {11, true}, {11, false}}},
      {"wraps after 65535", {{65534, true}, {65535, true}, {0, true}, {1, true}, {65535, false}, {65533, true}}},
      {"63 behind is kept, 64 behind is too old", {{100, true}, {37, true}, {36, false}, {37, false}}},
      {"never seen but 64 behind", {{1000, true}, {936, false}, {900, false}}},
      {"a jump of 64 or more forgets the past", {{5, true}, {200, true}, {5, false}, {137, true}, {199, true}}},
      {"first record may be anything", {{65535, true}, {65535, false}, {65472, true}, {65471, false}}},
      {"half the space ahead counts as behind", {{0, true}, {32768, false}, {32767, true}}},
  };
  for (const Case& c : cases) {
    ReplayWindow window;
    for (size_t i = 0; i < c.arrivals.size(); ++i) {
      EXPECT_EQ(window.accept(c.arrivals[i].seq), c.arrivals[i].accepted)
          << c.name << ": arrival " << i << " seq " << c.arrivals[i].seq;
    }
  }
}

}  // namespace
}  // namespace vn
