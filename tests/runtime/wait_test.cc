// The one deadline and the one wait: a deadline that passes, a signal,
// readiness outranking a signal, for ever, any number of descriptors and a
// poll that fails; and the writes that go through it, a write that finds no
// room given up at its deadline. The signal is a real SIGINT to this
// process, noted by the program's own handler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <thread>
#include <vector>

#include "runtime/breaks.h"
#include "runtime/deadline.h"
#include "runtime/wait.h"
#include "runtime/write_all.h"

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


struct Pipes {
  std::vector<int> readEnds, writeEnds;
  explicit Pipes(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      int ends[2];
      EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
      readEnds.push_back(ends[0]);
      writeEnds.push_back(ends[1]);
    }
  }
  ~Pipes() {
    for (int fd : readEnds) close(fd);
    for (int fd : writeEnds) close(fd);
  }
};

// Only the last descriptor is readable: it is seen whatever the count.
TEST(WaitReady, SeesTheLastOfAnyNumberOfDescriptors) {
  for (const size_t count : {1, 7, 8, 9, 12, 100}) {
    SCOPED_TRACE(count);
    Pipes pipes(count);
    ASSERT_EQ(write(pipes.writeEnds.back(), "x", 1), 1);
    std::vector<pollfd> fds;
    for (int fd : pipes.readEnds) fds.push_back({fd, POLLIN, 0});
    EXPECT_EQ(waitReady(fds.data(), fds.size(), Deadline::after(5)), WaitOutcome::READY);
    for (size_t i = 0; i + 1 < count; ++i) EXPECT_EQ(fds[i].revents, 0) << i;
    EXPECT_EQ(fds.back().revents, POLLIN);
  }
}

// More descriptors than the process may have open: ppoll fails with
// EINVAL, and the wait says so rather than READY or a time-out.
TEST(WaitReady, APollThatFailsIsFailedWithItsErrno) {
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  low.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<pollfd> fds(20, pollfd{-1, POLLIN, 0});
  errno = 0;
  const WaitOutcome outcome = waitReady(fds.data(), fds.size(), Deadline::after(0));
  const int error = errno;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_EQ(outcome, WaitOutcome::FAILED);
  EXPECT_EQ(error, EINVAL);
}

// A pipe whose reader takes nothing: the write is given up at its
// deadline, NO_ROOM; one whose reader is gone: FAILED, EPIPE.
TEST(WriteAll, EndsAtItsDeadlineOnAFullPipeAndFailsOnAClosedOne) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipes full(1);
  const std::string bytes(1 << 20, 'x');
  EXPECT_EQ(writeAll(full.writeEnds[0], bytes, Deadline::after(0.05)), WriteOutcome::NO_ROOM);
  EXPECT_EQ(writeAll(full.writeEnds[0], "y", Deadline::after(0)), WriteOutcome::NO_ROOM);

  Pipes gone(1);
  close(gone.readEnds[0]);
  gone.readEnds.clear();
  errno = 0;
  EXPECT_EQ(writeAll(gone.writeEnds[0], "z", Deadline::after(1)), WriteOutcome::FAILED);
  EXPECT_EQ(errno, EPIPE);

  Pipes open(1);
  EXPECT_EQ(writeAll(open.writeEnds[0], "fits", Deadline::after(0)), WriteOutcome::WRITTEN);
}

}  // namespace
