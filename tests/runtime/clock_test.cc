// The clock a test moves, behind the one deadline and the one wait: a wait
// with nothing ready ends in its time-out at once, the clock at its
// deadline; a scheduled event (bytes, a signal) ends it at its time; a
// ready descriptor is taken without moving the clock; the clock is this
// thread's and its scope's alone; held for a peer on another thread, it
// waits for that peer's bytes or its word that none will come. The waits
// here are hours long: were they real, the test would not end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "runtime/breaks.h"
#include "runtime/deadline.h"
#include "runtime/wait.h"
#include "runtime/write_all.h"
#include "support/manual_clock.h"

namespace {

constexpr double HOUR = 3600;

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int readEnd() const { return fds[0]; }
  int writeEnd() const { return fds[1]; }
  void put() const { EXPECT_EQ(write(fds[1], "x", 1), 1); }
};

struct MovedClock : ::testing::Test {
  static void SetUpTestSuite() { installBreakHandlers(nullptr, nullptr); }
  void SetUp() override { forgetWakeUps(); }
  void TearDown() override { forgetWakeUps(); }
  ManualClock clock;
  ClockScope scope{clock};
};

TEST_F(MovedClock, AWaitWithNothingReadyEndsAtItsDeadline) {
  Pipe quiet;
  const Deadline end = Deadline::after(HOUR);
  EXPECT_FALSE(end.passed());
  EXPECT_EQ(waitReady(quiet.readEnd(), POLLIN, end), WaitOutcome::TIMED_OUT);
  EXPECT_TRUE(end.passed());
  EXPECT_DOUBLE_EQ(clock.secondsMoved(), HOUR);
  EXPECT_DOUBLE_EQ(end.secondsSinceSet(), HOUR);
  EXPECT_EQ(pauseUntil(Deadline::after(0.25)), WaitOutcome::TIMED_OUT);
  EXPECT_DOUBLE_EQ(clock.secondsMoved(), HOUR + 0.25);
}

TEST_F(MovedClock, ScheduledEventsEndTheWaitAtTheirTime) {
  struct Case {
    const char* what;
    std::function<void(const Pipe&)> event;
    WaitOutcome outcome;
  };
  const Case cases[] = {
      {"bytes", [](const Pipe& pipe) { pipe.put(); }, WaitOutcome::READY},
      {"a signal", [](const Pipe&) { raise(SIGINT); }, WaitOutcome::SIGNALLED},
      {"nothing", [](const Pipe&) {}, WaitOutcome::TIMED_OUT},
  };
  double start = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forgetWakeUps();
    Pipe pipe;
    clock.at(start + 2.5, [&] { c.event(pipe); });
    const Deadline end = Deadline::after(10);
    EXPECT_EQ(waitReady(pipe.readEnd(), POLLIN, end), c.outcome);
    EXPECT_DOUBLE_EQ(clock.secondsMoved(), c.outcome == WaitOutcome::TIMED_OUT ? start + 10 : start + 2.5);
    start = clock.secondsMoved();
  }
  // An event after the deadline waits for a later wait.
  Pipe pipe;
  clock.at(start + 20, [&] { pipe.put(); });
  EXPECT_EQ(waitReady(pipe.readEnd(), POLLIN, Deadline::after(5)), WaitOutcome::TIMED_OUT);
  EXPECT_EQ(waitReady(pipe.readEnd(), POLLIN, Deadline::forEver()), WaitOutcome::READY);
  EXPECT_DOUBLE_EQ(clock.secondsMoved(), start + 20);
}

TEST_F(MovedClock, AReadyDescriptorAndAWriteWithRoomMoveNothing) {
  Pipe ready;
  ready.put();
  EXPECT_EQ(waitReady(ready.readEnd(), POLLIN, Deadline::after(HOUR)), WaitOutcome::READY);
  EXPECT_EQ(writeAll(ready.writeEnd(), "fits", Deadline::after(HOUR)), WriteOutcome::WRITTEN);
  EXPECT_DOUBLE_EQ(clock.secondsMoved(), 0);
  // A pipe that takes nothing more: the write is given up at its deadline.
  const std::string bytes(1 << 20, 'x');
  EXPECT_EQ(writeAll(ready.writeEnd(), bytes, Deadline::after(HOUR)), WriteOutcome::NO_ROOM);
  EXPECT_DOUBLE_EQ(clock.secondsMoved(), HOUR);
}

TEST_F(MovedClock, IsThisThreadsAndThisScopesAlone) {
  EXPECT_EQ(&currentClock(), &clock);
  Clock* elsewhere = nullptr;
  std::thread([&] { elsewhere = &currentClock(); }).join();
  EXPECT_NE(elsewhere, &clock);
  {
    ManualClock inner;
    ClockScope innerScope(inner);
    EXPECT_EQ(&currentClock(), &inner);
  }
  EXPECT_EQ(&currentClock(), &clock);
  clock.advance(HOUR);
  const Deadline soon = Deadline::after(1);
  clock.advance(0.5);
  EXPECT_FALSE(soon.passed());
  EXPECT_DOUBLE_EQ(soon.secondsLeft(), 0.5);
  clock.advance(0.5);
  EXPECT_TRUE(soon.passed());
}

// A peer on another thread: the wait takes its late bytes, however late
// they come in real time; it moves the clock to the point the peer waits
// for, where the peer sends; and it ends at its deadline once the peer
// says nothing is coming.
TEST(HeldClock, WaitsForThePeersBytesOrItsSilence) {
  ManualClock clock(ManualClock::HELD_FOR_PEER);
  ClockScope scope(clock);
  Pipe pipe;
  std::thread late([&] {
    usleep(20000);
    pipe.put();
  });
  EXPECT_EQ(waitReady(pipe.readEnd(), POLLIN, Deadline::after(HOUR)), WaitOutcome::READY);
  late.join();
  EXPECT_DOUBLE_EQ(clock.secondsMoved(), 0);
  char byte = 0;
  EXPECT_EQ(read(pipe.readEnd(), &byte, 1), 1);
  Pipe stop;
  std::thread paced([&] {
    if (clock.peerWaitsUntil(0.5, stop.readEnd())) pipe.put();
  });
  EXPECT_EQ(waitReady(pipe.readEnd(), POLLIN, Deadline::after(HOUR)), WaitOutcome::READY);
  paced.join();
  EXPECT_DOUBLE_EQ(clock.secondsMoved(), 0.5);
  EXPECT_EQ(read(pipe.readEnd(), &byte, 1), 1);
  std::thread silent([&] { clock.peerIsSilent(); });
  EXPECT_EQ(waitReady(pipe.readEnd(), POLLIN, Deadline::after(HOUR)), WaitOutcome::TIMED_OUT);
  silent.join();
  EXPECT_DOUBLE_EQ(clock.secondsMoved(), HOUR + 0.5);
}

}  // namespace
