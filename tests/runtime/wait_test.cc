// The one deadline and the one wait: a deadline that passes, a signal,
// readiness outranking a signal, and for ever. The signal is a real SIGINT
// to this process, noted by the program's own handler.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "runtime/breaks.h"
#include "runtime/deadline.h"
#include "runtime/wait.h"

namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int readEnd() const { return fds[0]; }
  void put() const { EXPECT_EQ(write(fds[1], "x", 1), 1); }
};

class WaitTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { installBreakHandlers(nullptr, nullptr); }
  void SetUp() override { forgetWakeUps(); }
  void TearDown() override { forgetWakeUps(); }
  static void noteBreak() {
    raise(SIGINT);
    ASSERT_TRUE(signalNoted());
  }
};

TEST(DeadlineTest, ForEverNeverPassesAndPollsWithoutEnd) {
  const Deadline never = Deadline::forEver();
  timespec storage{};
  EXPECT_TRUE(never.isForEver());
  EXPECT_FALSE(never.passed());
  EXPECT_EQ(never.pollMillis(), -1);
  EXPECT_EQ(never.left(storage), nullptr);
  EXPECT_GE(never.secondsLeft(), Deadline::LONGEST_SECONDS);
  EXPECT_TRUE(never.plus(5).isForEver());
  EXPECT_TRUE(Deadline::ofTimeout(0).isForEver());
  EXPECT_TRUE(Deadline::ofTimeout(-3).isForEver());
  EXPECT_TRUE(Deadline::ofTimeout(NAN).isForEver());
}

TEST(DeadlineTest, NothingOrNotANumberIsNowAndTooFarIsClampedNotWrapped) {
  for (const double seconds : {0.0, -1.0, static_cast<double>(NAN)}) {
    const Deadline now = Deadline::after(seconds);
    EXPECT_TRUE(now.passed()) << seconds;
    EXPECT_EQ(now.pollMillis(), 0) << seconds;
  }
  const Deadline far = Deadline::after(1e30);
  EXPECT_FALSE(far.isForEver());
  EXPECT_FALSE(far.passed());
  EXPECT_LE(far.secondsLeft(), Deadline::LONGEST_SECONDS);
  EXPECT_GT(far.secondsLeft(), Deadline::LONGEST_SECONDS - 1);
  EXPECT_TRUE(Deadline::after(1).earlier(far).secondsLeft() <= 1);
}

TEST_F(WaitTest, ADeadlineThatPassesEndsTheWaitTimedOut) {
  Pipe quiet;
  const Deadline soon = Deadline::after(0.02);
  EXPECT_EQ(waitReady(quiet.readEnd(), POLLIN, soon), WaitOutcome::TIMED_OUT);
  EXPECT_TRUE(soon.passed());
  EXPECT_EQ(pauseUntil(Deadline::after(0.01)), WaitOutcome::TIMED_OUT);
  EXPECT_EQ(checkWait(soon), WaitOutcome::TIMED_OUT);
}

TEST_F(WaitTest, ASignalEndsAWaitForEver) {
  Pipe quiet;
  noteBreak();
  EXPECT_EQ(waitReady(quiet.readEnd(), POLLIN, Deadline::forEver()), WaitOutcome::SIGNALLED);
  EXPECT_EQ(pauseUntil(Deadline::forEver()), WaitOutcome::SIGNALLED);
  EXPECT_EQ(checkWait(Deadline::forEver()), WaitOutcome::SIGNALLED);
  // Forgotten, it no longer cuts a wait short.
  forgetWakeUps();
  EXPECT_EQ(waitReady(quiet.readEnd(), POLLIN, Deadline::after(0.01)), WaitOutcome::TIMED_OUT);
}

TEST_F(WaitTest, ReadinessOutranksASignal) {
  Pipe ready;
  ready.put();
  noteBreak();
  pollfd fd{ready.readEnd(), POLLIN, 0};
  EXPECT_EQ(waitReady(&fd, 1, Deadline::forEver()), WaitOutcome::READY);
  EXPECT_NE(fd.revents & POLLIN, 0);
  // A loop that receives still hears the signal on its next pass.
  EXPECT_EQ(checkWait(Deadline::forEver()), WaitOutcome::SIGNALLED);
}

TEST_F(WaitTest, AWaitForEverEndsWhenItsDescriptorIsReady) {
  Pipe later;
  std::thread writer([&later] { later.put(); });
  EXPECT_EQ(waitReady(later.readEnd(), POLLIN, Deadline::forEver()), WaitOutcome::READY);
  writer.join();
  EXPECT_EQ(checkWait(Deadline::forEver()), WaitOutcome::READY);
}

}  // namespace
