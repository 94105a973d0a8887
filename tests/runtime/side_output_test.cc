// Side output's one share of waiting, decided on a moved clock: a stream
// that stops costs the share once, a reader that keeps up late, again and
// again, keeps every line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "runtime/side_output.h"
#include "support/manual_clock.h"

namespace {

struct SidePipe {
  int fds[2] = {-1, -1};
  SidePipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~SidePipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void fill() const {
    const std::string block(4096, 'x');
    while (write(fds[1], block.data(), block.size()) > 0) {
    }
  }
  void drain() const {
    char bytes[4096];
    while (read(fds[0], bytes, sizeof bytes) > 0) {
    }
  }
};

TEST(SideOutput, AReaderThatKeepsUpLateKeepsEveryLine) {
  ManualClock clock;
  ClockScope scope(clock);
  SidePipe trace;
  ASSERT_EQ(writeSideOutput(trace.fds[1], "taken at once\n"), WriteOutcome::WRITTEN);
  // Each time the pipe is full, its reader empties it a little before a
  // share has passed since the write began.
  const double late = SIDE_OUTPUT_SHARE_SECONDS * 0.8;
  for (int burst = 0; burst < 4; ++burst) {
    SCOPED_TRACE(burst);
    trace.fill();
    clock.at(clock.secondsMoved() + late, [&] { trace.drain(); });
    EXPECT_EQ(writeSideOutput(trace.fds[1], "a line\n"), WriteOutcome::WRITTEN);
  }
  // A reader that stops: the write is given up once the share has passed,
  // and the next one, which finds no room, waits for nothing more.
  trace.fill();
  const double stopped = clock.secondsMoved();
  EXPECT_EQ(writeSideOutput(trace.fds[1], "a line\n"), WriteOutcome::NO_ROOM);
  EXPECT_DOUBLE_EQ(clock.secondsMoved() - stopped, SIDE_OUTPUT_SHARE_SECONDS);
  EXPECT_EQ(writeSideOutput(trace.fds[1], "a line\n"), WriteOutcome::NO_ROOM);
  EXPECT_DOUBLE_EQ(clock.secondsMoved() - stopped, SIDE_OUTPUT_SHARE_SECONDS);
}

}  // namespace
