// However the trace and standard error behave, a run over the network ends
// within half a second of its time-out, or of a break: a standard error
// that takes nothing and a trace whose reader stops share one short wait
// between them, not one wait for each line that they do not take.
//
// The instrument (qvx-sim-server, stall=3000) stops after 3000 bytes of
// its image; the bound is counted from the first chunk's dot, when the
// wait for the second chunk begins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "harness/child_process.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"
#include "harness/wait_until.h"
#include "runtime/side_output.h"
#include "support/host_files.h"
#include "support/full_pipe.h"
#include "support/wait_promise.h"

namespace {

constexpr double TIMEOUT_SECONDS = 1.0;
// The time-out's own quarter second and the ending's, and room for a busy
// machine: less than the quarter second that a second wait of side output
// used to add.
constexpr double BOUND_AFTER_TIMEOUT = 2 * WAIT_PROMISE_SECONDS + 0.15;

enum class Link { INST0, GPIB0, HISLIP };
enum class Side { PLAIN, FULL_STDERR, TRACE_STOPS, BOTH };
enum class End { TIME_OUT, SIGINT_MID_WAIT };

struct BoundCase {
  Link link;
  Side side;
  End end;
};

std::string nameOf(const BoundCase& c) {
  static const char* const LINKS[] = {"inst0", "gpib0", "hislip"};
  static const char* const SIDES[] = {"plain", "fullStandardError", "traceReaderStops", "both"};
  return std::string(LINKS[static_cast<int>(c.link)]) + "_" + SIDES[static_cast<int>(c.side)] +
         (c.end == End::TIME_OUT ? "_timeOut" : "_sigint");
}

std::vector<BoundCase> everyCase() {
  std::vector<BoundCase> cases;
  for (Link link : {Link::INST0, Link::GPIB0, Link::HISLIP})
    for (Side side : {Side::PLAIN, Side::FULL_STDERR, Side::TRACE_STOPS, Side::BOTH})
      for (End end : {End::TIME_OUT, End::SIGINT_MID_WAIT}) cases.push_back({link, side, end});
  return cases;
}

void PrintTo(const BoundCase& c, std::ostream* out) { *out << nameOf(c); }

bool fullStandardError(Side side) { return side == Side::FULL_STDERR || side == Side::BOTH; }
bool traceStops(Side side) { return side == Side::TRACE_STOPS || side == Side::BOTH; }

std::string settingFor(Link link, const ServerProcess& server) {
  if (link == Link::HISLIP) return server.hislipSetting();
  return "vxi11://127.0.0.1:" + std::to_string(server.port()) +
         (link == Link::INST0 ? "/inst0" : "/gpib0");
}

// Until standard output shows the image's first chunk, its text in output.
bool awaitCopying(int out, std::string& output) {
  return waitUntil(
      [&] {
        readAvailable(out, output);
        return output.find("Transferring .") != std::string::npos;
      },
      10);
}

class SideOutputBound : public ::testing::TestWithParam<BoundCase> {
 protected:
  ScratchDirectory scratch;
  std::string trace() const { return scratch.path + "/wire.trace"; }
};

TEST_P(SideOutputBound, TheRunEndsWithinHalfASecond) {
  const BoundCase& c = GetParam();
  ServerProcess server({"--no-portmap", "image=9000,stall=3000"});
  ASSERT_NE(server.port(), 0) << server.problem();
  // A FIFO that the test holds open for reading and never reads: it takes
  // the run's first lines, and nothing once the test has filled it.
  int traceReader = -1;
  if (traceStops(c.side)) {
    ASSERT_EQ(mkfifo(trace().c_str(), 0600), 0);
    traceReader = open(trace().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(traceReader, 0);
  }
  Pipe out = makePipe(true);
  Pipe err = makePipe(true);
  if (fullStandardError(c.side)) fillPipe(err.write);
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::string timeout = c.end == End::TIME_OUT ? "1" : "30";
  const pid_t child = startChild(
      {QVX_BINARY,
       {"shot.bmp"},
       {"QVX_INTERFACE=" + settingFor(c.link, server), "QVX_TIMEOUT=" + timeout,
        "QVX_TRACE=" + trace(), "PATH=/usr/bin:/bin"},
       scratch.path},
      {.in = nothing, .out = out.write, .err = err.write});
  close(nothing);
  closeFd(out.write);
  closeFd(err.write);

  std::string output;
  ASSERT_TRUE(awaitCopying(out.read, output)) << output;
  const auto stalled = std::chrono::steady_clock::now();
  if (traceReader >= 0) {
    const int filler = open(trace().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    fillPipe(filler);
    close(filler);
  }
  if (c.end == End::SIGINT_MID_WAIT) kill(child, SIGINT);
  int status = 0;
  const bool ended = waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 10);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - stalled;
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  std::string errors;
  readAvailable(err.read, errors);
  closeFd(out.read);
  closeFd(err.read);
  if (traceReader >= 0) close(traceReader);

  ASSERT_TRUE(ended);
  const double bound = (c.end == End::TIME_OUT ? TIMEOUT_SECONDS : 0) + BOUND_AFTER_TIMEOUT;
  EXPECT_LE(took.count(), bound);
  EXPECT_EQ(exitCodeOf(status), c.end == End::TIME_OUT ? 1 : 130);
  // Where standard error takes its lines, the report's line is there.
  if (!fullStandardError(c.side)) {
    EXPECT_NE(errors.find(c.end == End::TIME_OUT ? "HP-IB error 100004" : "*Break*"),
              std::string::npos)
        << errors;
  }
}

INSTANTIATE_TEST_SUITE_P(NetworkBackEnds, SideOutputBound, ::testing::ValuesIn(everyCase()),
                         [](const ::testing::TestParamInfo<BoundCase>& c) { return nameOf(c.param); });

// The run's own clock, in its trace: the stamp of the first line that
// holds what, and of the last line; -1 when there is none.
struct TraceStamps {
  double first = -1;
  double last = -1;
};

TraceStamps stampsOf(const std::string& trace, const std::string& what) {
  TraceStamps stamps;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const double stamp = std::stod(line.substr(0, line.find(' ')));
    if (stamps.first < 0 && line.find(what) != std::string::npos) stamps.first = stamp;
    stamps.last = stamp;
  }
  return stamps;
}

// A break while the server and the network to it are silent: neither
// device_abort nor destroy_link gets an answer, and standard error takes
// nothing. The ending's steps and its side output share one quarter
// second, read on the run's own clock from the wait that the break cut
// short to the trace's last line: a bus ending that took a quarter second
// of its own after the side output's share would take a tenth longer.
TEST(SideOutputBoundSilentServer, ABreakEndsWithinTheQuarterSecond) {
  for (Link link : {Link::INST0, Link::GPIB0, Link::HISLIP}) {
    SCOPED_TRACE(static_cast<int>(link));
    ScratchDirectory scratch;
    const std::string trace = scratch.path + "/wire.trace";
    ServerProcess server({"--no-portmap", "image=300000,rate=50000"});
    ASSERT_NE(server.port(), 0) << server.problem();
    Pipe out = makePipe(true);
    Pipe err = makePipe(true);
    fillPipe(err.write);
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t child = startChild(
        {QVX_BINARY,
         {"shot.bmp"},
         {"QVX_INTERFACE=" + settingFor(link, server), "QVX_TIMEOUT=30", "QVX_TRACE=" + trace,
          "PATH=/usr/bin:/bin"},
         scratch.path},
        {.in = nothing, .out = out.write, .err = err.write});
    close(nothing);
    closeFd(out.write);
    closeFd(err.write);
    std::string output;
    const bool copying = awaitCopying(out.read, output);
    server.signal(SIGSTOP);
    // What the server sent before it stopped is taken, and the run waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child, SIGINT);
    int status = 0;
    const bool ended = waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 10);
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    server.signal(SIGCONT);
    closeFd(out.read);
    closeFd(err.read);

    ASSERT_TRUE(copying) << output;
    ASSERT_TRUE(ended);
    EXPECT_EQ(exitCodeOf(status), 130);
    const TraceStamps stamps = stampsOf(readHostFile(trace), "cut short by a signal");
    ASSERT_GE(stamps.first, 0) << readHostFile(trace);
    EXPECT_LE(stamps.last - stamps.first, WAIT_PROMISE_SECONDS + SIDE_OUTPUT_SHARE_SECONDS / 2)
        << readHostFile(trace);
  }
}

}  // namespace
