// Standard error that takes nothing more, in ways the program cannot make
// non-blocking: the run still ends, without its hint, instead of waiting
// in a write for a reader that does not read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "harness/child_process.h"
#include "harness/scratch_directory.h"
#include "harness/wait_until.h"
#include "support/full_pipe.h"

namespace {

struct FullStream {
  const char* what;
  bool socket;       // a socketpair end, else a pipe
  bool otherUser;    // the program runs as nobody, so cannot open the pipe anew
};

void PrintTo(const FullStream& c, std::ostream* out) { *out << c.what; }

class FullStandardError : public ::testing::TestWithParam<FullStream> {};

INSTANTIATE_TEST_SUITE_P(Streams, FullStandardError,
                         ::testing::Values(FullStream{"a socket", true, false},
                                           FullStream{"another user's pipe", false, true},
                                           FullStream{"the user's own pipe", false, false}));

TEST_P(FullStandardError, TheRunEndsWithoutItsHint) {
  const FullStream& c = GetParam();
  if (c.otherUser && geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  int ends[2];
  ASSERT_EQ(c.socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                     : pipe2(ends, O_CLOEXEC),
            0);
  const int reader = ends[0];
  const int writer = ends[1];
  fillPipe(writer);
  ScratchDirectory directory;
  chmod(directory.path.c_str(), 0777);
  ChildProgram program{QVX_BINARY, {"shot.bmp"}, {"QVX_INTERFACE=bogus:1"}, directory.path};
  if (c.otherUser) {
    program.args = {"--reuid=65534", "--regid=65534", "--clear-groups", QVX_BINARY, "shot.bmp"};
    program.path = "/usr/bin/setpriv";
  }
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t child = startChild(program, {.in = nothing, .out = nothing, .err = writer});
  close(nothing);
  close(writer);
  int status = 0;
  const bool ended = waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 10);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(reader);
  EXPECT_TRUE(ended) << "still writing to a standard error that takes nothing";
  EXPECT_EQ(exitCodeOf(status), 1);
}

}  // namespace
