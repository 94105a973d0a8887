// The one wait and the writes that go through it: any number of
// descriptors, a poll that fails said as such, and a write that finds no
// room given up at its deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "runtime/wait.h"
#include "runtime/write_all.h"

namespace {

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
