// The usbtmc back end in this process, against the stand-in driver and
// device, which a test run of its own preloads (ctest: UsbtmcBackendThroughStandin):
// what the whole runs cannot show, because the program never does it.
#include "backends/usbtmc/usbtmc_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/usb/tmc.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "backends/bus_codes.h"
#include "backends/hardcopy_run.h"
#include "backends/take_backend.h"
#include "harness/scratch_directory.h"
#include "support/host_files.h"
#include "support/wait_promise.h"

namespace {

const EnterRules EOI_ONLY{true, false, '\n'};

struct UsbtmcBackendStandin : ::testing::Test {
  ScratchDirectory scratch;
  std::unique_ptr<BusBackend> bus;

  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::string(preload).find("usbtmc_standin") == std::string::npos)
      GTEST_SKIP() << "runs with the stand-in preloaded: ctest -R UsbtmcBackendThroughStandin";
  }

  int opens = 0;

  // A fresh device each time, with a trace of its own.
  void open(const std::string& options, double timeoutSeconds = 0.3) {
    ++opens;
    setenv("QVX_USBTMC_STANDIN", ("trace=" + tracePath() + "," + options).c_str(), 1);
    std::string problem;
    bus = takeBackend(openUsbtmcBackend("usbtmc:/dev/usbtmc-standin", timeoutSeconds), problem);
    ASSERT_NE(bus, nullptr) << problem;
    ASSERT_EQ(bus->reset(), BUS_OK);
    ASSERT_EQ(bus->clearAll(), BUS_OK);
  }
  std::string tracePath() const { return scratch.path + "/bus" + std::to_string(opens) + ".trace"; }

  std::vector<std::string> trace() const { return linesOf(readHostFile(tracePath())); }
  int requests() const {
    const auto lines = trace();
    return static_cast<int>(std::count(lines.begin(), lines.end(), "ATN 41"));
  }

  Exchange enter(size_t count, const EnterRules& rules = EOI_ONLY) {
    return exchange(*bus, count, count, rules);
  }
  void query() {
    ASSERT_EQ(bus->output(DeviceAddress{1, -1}, "header off;:verbose on;:hardcopy:format?\r\n", true),
              BUS_OK);
  }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(UsbtmcBackendStandin, NothingIsAskedForAfterTheEndOfAMessage) {
  // With EOI on the reply ends the input; with EOI off the input goes on,
  // and the next request would only be left pending in the device. Either
  // way the wait after the end is a plain time-out.
  for (const bool eoi : {true, false}) {
    SCOPED_TRACE(eoi);
    open("format=BMP");
    query();
    const Exchange reply = enter(80, EnterRules{eoi, false, '\n'});
    if (eoi) {
      EXPECT_EQ(reply.result, BUS_OK);
      EXPECT_EQ(reply.termination, BUS_TERM_EOI);
      EXPECT_EQ(reply.bytes, "BMP\n");
    }
    const auto start = std::chrono::steady_clock::now();
    const Exchange after = eoi ? enter(80) : reply;
    EXPECT_EQ(after.result, BUS_E_TIMEOUT);
    EXPECT_LT(secondsSince(start), 0.3 + WAIT_PROMISE_SECONDS + 0.5);
    EXPECT_EQ(requests(), 1);
    bus.reset();
  }
}

TEST_F(UsbtmcBackendStandin, AMatchCharacterLeavesTheRestOfTheReplyForTheNextInput) {
  open("format=AB;CD");
  query();
  const EnterRules matching{true, true, ';'};
  const Exchange first = enter(80, matching);
  EXPECT_EQ(first.bytes, "AB;");
  EXPECT_EQ(first.termination, BUS_TERM_MATCH);
  const Exchange rest = enter(80, matching);
  EXPECT_EQ(rest.bytes, "CD\n");
  EXPECT_EQ(rest.termination, BUS_TERM_EOI);
  EXPECT_EQ(requests(), 1);
}

TEST_F(UsbtmcBackendStandin, ALongOutputGoesInTransfersWithEomOnTheLastAlone) {
  for (const bool eoi : {true, false}) {
    SCOPED_TRACE(eoi);
    open("image=10");
    const std::string text(9000, 'x');
    ASSERT_EQ(bus->output(DeviceAddress{1, -1}, text, eoi), BUS_OK);
    // The device takes a transfer before it passes it on: REN control
    // waits until it has passed on the last.
    ASSERT_EQ(bus->reset(), BUS_OK);
    std::vector<std::string> out;
    for (const std::string& line : trace())
      if (line.rfind("OUT ", 0) == 0) out.push_back(line);
    ASSERT_EQ(out.size(), 9000u);
    EXPECT_EQ(std::count(out.begin(), out.end(), "OUT 78 EOI"), eoi ? 1 : 0);
    EXPECT_EQ(out.back(), eoi ? "OUT 78 EOI" : "OUT 78");
    bus.reset();
  }
}

TEST_F(UsbtmcBackendStandin, ADeviceThatWentAwayIsNamedByItsNode) {
  open("format=BMP,unplug=0");
  query();
  Text buffer(80, ' ');
  const EnterResult gone = bus->enter(DeviceAddress{1, -1}, buffer.data(), 80, EOI_ONLY);
  EXPECT_EQ(gone.outcome, BUS_E_SELECT);
  EXPECT_EQ(gone.outcome.words,
            "no USB device behind /dev/usbtmc-standin any more (error 19: no such device): it was "
            "unplugged or switched off");
  bus.reset();
}

// The plain calls, as the driver makes them, and why the back end uses
// none of them: a read past the end of a message waits for the driver's
// time-out, which cannot be shorter than 100 ms nor "for ever".
TEST_F(UsbtmcBackendStandin, ThePlainCallsWaitForTheDriversTimeOut) {
  ++opens;
  setenv("QVX_USBTMC_STANDIN", ("trace=" + tracePath()).c_str(), 1);
  const int fd = ::open("/dev/usbtmc-standin", O_RDWR);
  ASSERT_GE(fd, 0);
  for (const __u32 refused : {0u, 99u}) {
    __u32 ms = refused;
    EXPECT_EQ(ioctl(fd, USBTMC_IOCTL_SET_TIMEOUT, &ms), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  __u32 ms = 100;
  ASSERT_EQ(ioctl(fd, USBTMC_IOCTL_SET_TIMEOUT, &ms), 0);
  const std::string query = "header off;:verbose on;:hardcopy:format?\r\n";
  ASSERT_EQ(::write(fd, query.data(), query.size()), static_cast<ssize_t>(query.size()));
  char reply[80];
  ASSERT_EQ(::read(fd, reply, sizeof reply), 4);
  __u8 attributes = 0;
  ASSERT_EQ(ioctl(fd, USBTMC_IOCTL_MSG_IN_ATTR, &attributes), 0);
  EXPECT_EQ(attributes & 1, 1);  // EOM
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(::read(fd, reply, sizeof reply), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(secondsSince(start), 0.1);
  EXPECT_EQ(ioctl(fd, _IO(USBTMC_IOC_NR, 99)), -1);
  EXPECT_EQ(errno, EBADRQC);
  ::close(fd);
}

}  // namespace
