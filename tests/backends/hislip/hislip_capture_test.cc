// A loopback HiSLIP session of the real program, captured and decoded by
// tshark: an independent decoder sees every message where this client and
// the test server put it, the types in order and the client's message ids.
// Skipped where tshark is not installed or may not capture.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "hislip_fixture.h"

namespace {

using namespace hisliptest;
using Clock = std::chrono::steady_clock;

constexpr const char* TSHARK = "/usr/bin/tshark";

// tshark decoding live, one line a HiSLIP message: its type and id.
class Capture {
 public:
  explicit Capture(uint16_t port) {
    const std::string p = std::to_string(port);
    const ChildProgram program = {TSHARK,
                                  {"-l", "-i", "lo", "-f", "tcp port " + p, "-d",
                                   "tcp.port==" + p + ",hislip", "-Y", "hislip", "-T", "fields",
                                   "-e", "hislip.messagetype", "-e", "hislip.msgpara.messageid"},
                                  {"PATH=/usr/bin:/bin", "HOME=/tmp"},
                                  {}};
    pid_ = startChild(program, {-1, out_.write, err_.write, -1});
    closeFd(out_.write);
    closeFd(err_.write);
  }
  ~Capture() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    closeFd(out_.read);
    closeFd(err_.read);
  }
  // True once it captures; false when it cannot (its reason in err).
  bool started() { return waitFor([&] { return err.find("Capture started") != std::string::npos; }); }
  bool lines(size_t count) {
    return waitFor([&] { return static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) >= count; });
  }

  std::string out, err;

 private:
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (!done()) {
      pollfd wanted[2] = {{out_.read, POLLIN, 0}, {err_.read, POLLIN, 0}};
      if (out_.read < 0 && err_.read < 0) return false;
      if (poll(wanted, 2, msUntil(deadline)) <= 0) return false;
      if (!readAvailable(out_.read, out)) closeFd(out_.read);
      if (!readAvailable(err_.read, err)) closeFd(err_.read);
    }
    return true;
  }

  Pipe out_ = makePipe(true);
  Pipe err_ = makePipe(true);
  pid_t pid_ = -1;
};

TEST(HislipCapture, TsharkDecodesTheSessionAsSent) {
  if (access(TSHARK, X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
  auto server = startServer("image=5000");
  Capture capture(server->port());
  if (!capture.started()) GTEST_SKIP() << "cannot capture on loopback: " << capture.err;
  ScratchDirectory scratch;
  const RedirectedRun run =
      runRedirected({QVX_BINARY, {}, {"QVX_INTERFACE=" + server->setting()}, scratch.path}, "x\n");
  ASSERT_NE(run.out.find("Done."), std::string::npos) << run.out;
  const char* const expected[] = {
      "0x00\t",           "0x01\t", "0x11\t", "0x12\t", "0x0f\t", "0x10\t",
      "0x0a\t0xfffffefe", "0x0b\t", "0x13\t", "0x17\t", "0x08\t", "0x09\t",
      "0x07\t0xffffff00", "0x07\t0xffffff00", "0x07\t0xffffff02", "0x07\t0xffffff02",
  };
  ASSERT_TRUE(capture.lines(std::size(expected))) << capture.out << capture.err;
  std::istringstream lines(capture.out);
  for (const char* want : expected) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, want);
  }
}

}  // namespace
