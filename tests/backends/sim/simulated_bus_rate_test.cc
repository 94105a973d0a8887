// The simulated bus's rate=B over many short transfers, as a VXI-11 client
// reads an image 2000 bytes a call: a pacing wait that ends late (a poll
// wakes in whole milliseconds) is made up by the bytes that follow, so the
// bus keeps B rather than B less the lateness of every wait.
#include <gtest/gtest.h>

#include <vector>

#include "backends/bus_codes.h"
#include "backends/sim/simulated_bus.h"
#include "runtime/deadline.h"
#include "runtime/monotonic_clock.h"
#include "runtime/wait.h"

namespace {

constexpr double RATE = 1e6;
constexpr size_t PIECE = 2000;  // 2 ms at RATE
constexpr double LATE = 0.001;
// A wake later than this (a busy machine) may rightly start the bus afresh.
constexpr double ON_TIME = 0.01;

TEST(SimulatedBusRate, AWaitThatEndsLateIsMadeUpByTheBytesThatFollow) {
  SimOptions options;
  options.rate = RATE;
  SimulatedBus bus(options, 5);
  std::vector<double> asked, late;
  bus.setWait([&](double deadline) {
    asked.push_back(deadline);
    pauseUntil(Deadline::after(deadline + LATE - monotonicSeconds()));
    late.push_back(monotonicSeconds() - deadline);
    return true;
  });
  for (int i = 0; i < 30; ++i) ASSERT_EQ(bus.sendCommand(Text(PIECE, '?')), BUS_OK);
  ASSERT_EQ(asked.size(), 30u);
  // The bus is free PIECE / RATE after it was last free, not after the
  // wait that saw it so woke.
  for (size_t k = 1; k < asked.size(); ++k) {
    if (late[k - 1] < ON_TIME) {
      EXPECT_NEAR(asked[k] - asked[k - 1], PIECE / RATE, 1e-7) << k;
    }
  }
}

}  // namespace
