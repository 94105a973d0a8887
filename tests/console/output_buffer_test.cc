// The console's output buffer when a signal cuts a send short: the ending
// that the signal starts sends what the stream had not taken, then its own
// bytes, and nothing twice. Run in a child, as the ending ends the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "console/output_buffer.h"
#include "runtime/breaks.h"

namespace {

// Takes three bytes of its first send, which a signal then cuts short, and
// every byte after that; what it takes goes to a pipe the test reads.
class CutOnceSink final : public OutputSink {
 public:
  int fd = -1;
  Sent send(TextView bytes) override {
    const size_t taken = cut_ ? bytes.size() : std::min<size_t>(3, bytes.size());
    EXPECT_EQ(write(fd, bytes.data(), taken), static_cast<ssize_t>(taken));
    const bool cutShort = !cut_;
    cut_ = true;
    return {taken, cutShort};
  }

 private:
  bool cut_ = false;
};

CutOnceSink sink;
OutputBuffer buffer;

void endWithBreak(SignalKind) {
  buffer.append("*Break*", 7);
  buffer.flush();
}

TEST(OutputBufferDeathTest, ASendCutShortByASignalSendsTheRestOnceBeforeTheEnding) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  sink.fd = fds[1];
  EXPECT_EXIT(
      {
        buffer.attach(&sink);
        installBreakHandlers(endWithBreak, nullptr);
        raise(SIGTERM);
        buffer.append("abcdefgh", 8);
        buffer.flush();
      },
      ::testing::ExitedWithCode(0), "");
  close(fds[1]);
  std::string received;
  char bytes[64];
  for (ssize_t got; (got = read(fds[0], bytes, sizeof bytes)) > 0;) received.append(bytes, got);
  close(fds[0]);
  EXPECT_EQ(received, "abcdefgh*Break*");
}

}  // namespace
