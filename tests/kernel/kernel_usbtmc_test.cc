// Whole runs of cpy-qvx through Linux's own usbtmc driver, in the guest
// that in_guest.sh boots (ctest -R KernelUsbtmcInGuest): qvx-sim-server
// --usb serves the simulated instrument as a USB488 device on dummy_udc.0,
// the driver takes it, and the program reads /dev/usbtmcN as it would a
// real instrument's. The device's side of each run is the server's bus
// trace, where its "USB ..." lines are the class requests and bulk
// headers that came through the driver.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/wait_until.h"
#include "kernel/usb_instrument.h"
#include "support/counting_image.h"
#include "support/host_files.h"
#include "support/wait_promise.h"

namespace {

// Room on top of the program's own promises for software emulation on a
// busy machine: the guest runs several times slower than the host.
constexpr double EMULATION_SECONDS = 3.0;

struct KernelUsbtmc : ::testing::Test {
  ScratchDirectory scratch;
  std::unique_ptr<UsbInstrument> device;

  void SetUp() override {
    if (std::getenv("QVX_GUEST") == nullptr)
      GTEST_SKIP() << "runs inside the guest: ctest -R KernelUsbtmcInGuest";
  }

  std::string path(const std::string& name) const { return scratch.path + "/" + name; }
  std::string file(const std::string& name) const { return readHostFile(path(name)); }

  // A device of its own for the options, after the last one has gone.
  bool serve(const std::string& options) {
    device.reset();
    device = std::make_unique<UsbInstrument>(options, path("bus.trace"));
    EXPECT_NE(device->node(), "") << device->problem();
    return !device->node().empty();
  }

  ChildProgram program(const std::vector<std::string>& args, const std::string& interface,
                       const std::string& timeout = "5") const {
    return {QVX_BINARY, args,
            {"QVX_INTERFACE=" + interface, "QVX_TIMEOUT=" + timeout, "QVX_TRACE=" + path("wire.trace"),
             "PATH=/usr/bin:/bin", "TERM=xterm"},
            scratch.path};
  }
  ChildProgram copy(const std::string& name, const std::string& timeout = "5") const {
    return program({name}, "usbtmc:" + device->node(), timeout);
  }

  // The device's lines of the bus trace, without their "USB ".
  std::vector<std::string> usbLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(file("bus.trace"))) {
      if (line.rfind("USB ", 0) == 0) lines.push_back(line.substr(4));
    }
    return lines;
  }
  // Where the first device line that begins with words is, after from; -1
  // when there is none.
  long usbLineAt(const std::string& words, long from = -1) const {
    const std::vector<std::string> lines = usbLines();
    for (size_t i = static_cast<size_t>(from + 1); i < lines.size(); ++i) {
      if (lines[i].rfind(words, 0) == 0) return static_cast<long>(i);
    }
    return -1;
  }
  int busLines(const std::string& line) const {
    const std::vector<std::string> lines = linesOf(file("bus.trace"));
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
};

// The same run against the program's own simulated instrument: what the
// operator must see through the driver too.
std::string simulatedOutput(const std::string& options, const std::string& name) {
  ScratchDirectory elsewhere;
  return runRedirected({QVX_BINARY, {name}, {"QVX_INTERFACE=sim:" + options, "PATH=/usr/bin:/bin"},
                        elsewhere.path},
                       "")
      .out;
}

size_t dotsIn(const std::string& out) {
  const size_t from = out.find("Transferring ");
  if (from == std::string::npos) return 0;
  const size_t first = from + 13;
  return out.find_first_not_of('.', first) - first;
}

std::string report(const std::string& code, const std::string& text) {
  std::string padded = text;
  padded.resize(64, ' ');
  return "HP-IB error # " + code + "  detected on line # 99 \r\nError: " + padded + "\r\n";
}

TEST_F(KernelUsbtmc, TheImageArrivesByteForByteWithADotPer2000Bytes) {
  for (const size_t size : {1, 1999, 2000, 2001, 136000, 300000}) {
    SCOPED_TRACE(size);
    const std::string image = "image=" + std::to_string(size);
    if (!serve(image)) continue;
    const RedirectedRun run = runRedirected(copy("shot.bin"), "", std::chrono::seconds(60));
    EXPECT_EQ(run.out, simulatedOutput(image, "shot.bin"));
    EXPECT_EQ(dotsIn(run.out), (size + 1999) / 2000);
    EXPECT_NE(run.out.find("\r\nDone.\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(file("SHOT.BIN") == countingImage(size)) << file("SHOT.BIN").size() << " bytes";
  }
}

TEST_F(KernelUsbtmc, AtTheTerminalTheImageArrivesToo) {
  ASSERT_TRUE(serve("image=136000"));
  PtySession session(program({}, "usbtmc:" + device->node()));
  ASSERT_TRUE(session.waitForText("? ", std::chrono::seconds(30))) << session.screenText();
  session.type("big.bin\r");
  ASSERT_TRUE(session.waitForExit(std::chrono::seconds(60))) << session.screenText();
  EXPECT_NE(session.screenText().find("Done."), std::string::npos) << session.screenText();
  EXPECT_EQ(session.exitCode(), 0);
  EXPECT_TRUE(file("BIG.BIN") == countingImage(136000));
}

}  // namespace
