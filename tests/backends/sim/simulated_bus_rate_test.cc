// The simulated bus's rate=B over many short transfers, as a VXI-11 client
// reads an image 2000 bytes a call: a pacing wait that ends late (a poll
// wakes in whole milliseconds) is made up by the bytes that follow, so the
// bus keeps B rather than B less the lateness of every wait.
#include <gtest/gtest.h>

#include <vector>

#include "backends/bus_codes.h"
#include "backends/sim/simulated_bus.h"
#include "runtime/deadline.h"
#include "runtime/wait.h"

namespace {

constexpr double RATE = 1e6;
constexpr size_t PIECE = 2000;  // 2 ms at RATE
constexpr double LATE = 0.001;
// A wake later than this (a busy machine) may rightly start the bus afresh.
constexpr double ON_TIME = 0.01;

double seconds() { return static_cast<double>(Deadline::nowNs()) / 1e9; }

TEST(SimulatedBusRate, AWaitThatEndsLateIsMadeUpByTheBytesThatFollow) {
  SimOptions options;
  options.rate = RATE;
  SimulatedBus bus(options, 5);
  struct Asked {
    int piece;
    double deadline;
    double late;
  };
  std::vector<Asked> asked;
  int piece = 0;
  bus.setWait([&](Deadline deadline) {
    const double at = seconds() + deadline.secondsLeft();
    pauseUntil(deadline.plus(LATE));
    asked.push_back({piece, at, seconds() - at});
    return true;
  });
  for (; piece < 30; ++piece) ASSERT_EQ(bus.sendCommand(Text(PIECE, '?')), BUS_OK);
  ASSERT_FALSE(asked.empty());
  // Piece i is through PIECE / RATE after piece i - 1 was, whenever the
  // wait that saw that woke: the bus stays on its own time (a piece that
  // finds it behind waits not at all).
  for (size_t k = 1; k < asked.size() && asked[k - 1].late < ON_TIME; ++k) {
    const double expected = (asked[k].piece - asked[0].piece) * PIECE / RATE;
    EXPECT_NEAR(asked[k].deadline - asked[0].deadline, expected, 1e-5) << asked[k].piece;
  }
}

}  // namespace
