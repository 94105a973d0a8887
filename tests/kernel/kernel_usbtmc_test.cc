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
#include <filesystem>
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

  // A device of its own for the options, after the last one has gone,
  // with a bus trace of its own.
  bool serve(const std::string& options) {
    device.reset();
    std::filesystem::remove(path("bus.trace"));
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
  // Where the first device line that holds words is, after from; -1 when
  // there is none.
  long usbLineAt(const std::string& words, long from = -1) const {
    const std::vector<std::string> lines = usbLines();
    for (size_t i = static_cast<size_t>(from + 1); i < lines.size(); ++i) {
      if (lines[i].find(words) != std::string::npos) return static_cast<long>(i);
    }
    return -1;
  }
  // The device's lines, one a line, for failure messages.
  std::string usbText() const {
    std::string text;
    for (const std::string& line : usbLines()) text += line + "\n";
    return text;
  }
  // The wire trace's last lines, for a failure's message: what the driver
  // last answered the program.
  std::string wireTail() const {
    const std::vector<std::string> lines = linesOf(file("wire.trace"));
    std::string text = "the wire trace ends:\n";
    for (size_t i = lines.size() - std::min<size_t>(lines.size(), 24); i < lines.size(); ++i)
      text += lines[i].substr(0, 200) + "\n";
    return text;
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

// The dots after "Transferring ", over the line ends of their rows.
size_t dotsIn(const std::string& out) {
  const size_t from = out.find("Transferring ");
  if (from == std::string::npos) return 0;
  size_t dots = 0;
  for (size_t at = from + 13; at < out.size() && (out[at] == '.' || out[at] == '\r' || out[at] == '\n'); ++at)
    dots += out[at] == '.';
  return dots;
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
    EXPECT_EQ(run.exitCode, 0) << wireTail();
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

TEST_F(KernelUsbtmc, RepliesOnAPacketBoundaryEndWithOrWithoutAZeroLengthPacket) {
  struct Case {
    size_t image;
    std::string device;
    std::string traced;  // the device's words that show the case arose
  };
  const Case cases[] = {
      // The last reply, 500 bytes, is 512 with its header: one whole
      // high-speed packet, shorter than asked, so a zero-length packet
      // ends it.
      {8500, "", "size 500 EOM, a zero-length packet after it"},
      // Replies of 1500 bytes: the rest of a chunk, 500, would fill its
      // whole reply to the boundary, which a device may leave without a
      // zero-length packet. Asked for less, it ends in a short packet.
      {2000, ",usb-short=1500,usb-no-zlp", "REQUEST_DEV_DEP_MSG_IN bTag 5 size 496"},
  };
  for (const Case& c : cases) {
    const std::string image = "image=" + std::to_string(c.image);
    SCOPED_TRACE(image + c.device);
    if (!serve(image + c.device)) continue;
    const RedirectedRun run = runRedirected(copy("x.bin"), "", std::chrono::seconds(30));
    EXPECT_EQ(run.out, simulatedOutput(image, "x.bin"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(file("X.BIN") == countingImage(c.image)) << file("X.BIN").size() << " bytes";
    EXPECT_GE(usbLineAt(c.traced), 0) << usbText();
  }
}

TEST_F(KernelUsbtmc, AReplyWithAnotherBTagIsTaken) {
  ASSERT_TRUE(serve("image=4001,usb-tag=+3"));
  const RedirectedRun run = runRedirected(copy("x.bin"), "", std::chrono::seconds(30));
  EXPECT_EQ(run.out, simulatedOutput("image=4001", "x.bin"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(file("X.BIN") == countingImage(4001));
  EXPECT_NE(file("wire.trace").find("differs from the request's"), std::string::npos)
      << file("wire.trace");
}

// A Bulk-IN transfer that a time-out leaves holds this device (usb-hold)
// until the host aborts it: the next run is answered only after the abort.
TEST_F(KernelUsbtmc, ATransferLeftByATimeOutIsAbortedBeforeTheEndSoTheNextRunIsAnswered) {
  struct Case {
    std::string instrument;
    std::string before;  // what precedes the report
    size_t kept;         // bytes in the file
    std::string nextTimeout;
    bool nextDone;       // else the next run meets the same stall again
  };
  const Case cases[] = {
      // The instrument stops sending in the image's third chunk.
      {"image=9000,stall=5000", "Transferring ..", 4000, "2", false},
      // Too slow for the time-out: the first chunk takes 2.5 s at least.
      {"image=2000,rate=800", "Transferring ", 0, "30", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instrument);
    if (!serve(c.instrument + ",usb-hold")) continue;
    const auto start = std::chrono::steady_clock::now();
    const RedirectedRun first = runRedirected(copy("x.bin", "2"), "", std::chrono::seconds(30));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(first.out.find(c.before + report("100004", "HPIB: Timeout.")), std::string::npos)
        << first.out;
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_TRUE(file("X.BIN") == countingImage(c.kept)) << file("X.BIN").size() << " bytes";
    EXPECT_LT(seconds, 2 + 2 * WAIT_PROMISE_SECONDS + EMULATION_SECONDS);
    // Each request is answered before the driver's call returns: the
    // device saw the abort before the program closed the node.
    const long initiate = usbLineAt("INITIATE_ABORT_BULK_IN bTag");
    EXPECT_GE(initiate, 0) << usbText();
    EXPECT_GT(usbLineAt("CHECK_ABORT_BULK_IN_STATUS: STATUS_SUCCESS", initiate), initiate)
        << usbText();

    const RedirectedRun next = runRedirected(copy("y.bin", c.nextTimeout), "", std::chrono::seconds(60));
    if (c.nextDone) {
      EXPECT_EQ(next.out, simulatedOutput(c.instrument, "y.bin"));
      EXPECT_TRUE(file("Y.BIN") == countingImage(2000));
    } else {
      EXPECT_EQ(next.out, first.out.substr(0, first.out.find("x.bin")) + "y.bin" +
                              first.out.substr(first.out.find("x.bin") + 5));
    }
  }
}

TEST_F(KernelUsbtmc, ABreakInTheImageKeepsTheChunksReceivedAndLeavesTheDeviceReady) {
  // 100000 bytes at 40000 a second: the break comes some chunks in, while
  // a Bulk-IN transfer waits; one left unfinished would hold this device.
  const std::string instrument = "image=100000,rate=40000";
  ASSERT_TRUE(serve(instrument + ",usb-hold"));
  RunHazards hazards;
  hazards.signalNumber = SIGINT;
  hazards.signalAfter = "Transferring ...";
  const RedirectedRun run = runRedirected(copy("x.bin", "2"), "", hazards, std::chrono::seconds(30));
  EXPECT_NE(run.out.find(".*Break*"), std::string::npos) << run.out;
  EXPECT_EQ(run.exitCode, 130);
  const size_t dots = dotsIn(run.out);
  EXPECT_GE(dots, 3u);
  EXPECT_LT(dots, 50u);
  EXPECT_TRUE(file("X.BIN") == countingImage(2000 * dots)) << file("X.BIN").size() << " bytes, "
                                                           << dots << " dots";
  // Within a fraction of a second, the abort of the transfer in flight
  // included.
  EXPECT_LT(std::chrono::duration<double>(run.endAfterSignal).count(),
            2 * WAIT_PROMISE_SECONDS + EMULATION_SECONDS);

  const RedirectedRun next = runRedirected(copy("y.bin"), "", std::chrono::seconds(30));
  EXPECT_EQ(next.out, simulatedOutput(instrument, "y.bin"));
  EXPECT_TRUE(file("Y.BIN") == countingImage(100000));
}

TEST_F(KernelUsbtmc, TheDeviceClearAndRemoteEnableReachTheDeviceThroughTheDriver) {
  ASSERT_TRUE(serve("image=10"));
  const RedirectedRun run = runRedirected(copy("x.bin"), "", std::chrono::seconds(30));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // REN first, then the clear, each answered, before the first message.
  const long ren = usbLineAt("REN_CONTROL 1: STATUS_SUCCESS");
  const long clear = usbLineAt("INITIATE_CLEAR: STATUS_SUCCESS", ren);
  EXPECT_GE(ren, 0) << usbText();
  EXPECT_GT(clear, ren) << usbText();
  EXPECT_GT(usbLineAt("CHECK_CLEAR_STATUS: STATUS_SUCCESS", clear), clear) << usbText();
  EXPECT_GT(usbLineAt("DEV_DEP_MSG_OUT"), clear) << usbText();
  // And on the instrument's bus: REN asserted once, the instrument cleared once.
  EXPECT_EQ(busLines("REN 1"), 1) << usbText();
  EXPECT_EQ(busLines("ATN 04") + busLines("ATN 14"), 1) << usbText();
}

TEST_F(KernelUsbtmc, TheListingFindsTheDeviceAndTheNameItPrintsCopies) {
  ASSERT_TRUE(serve("image=4001"));
  const RedirectedRun listed = runRedirected(program({"--list"}, "sim"), "", std::chrono::seconds(30));
  EXPECT_EQ(listed.out, "USB::0x1209::0x0001::QVX0001::INSTR  QVX,SIMULATED,0,1.0\n");
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  const std::string name = listed.out.substr(0, listed.out.find("  "));
  const RedirectedRun run = runRedirected(program({"x.bin"}, name), "", std::chrono::seconds(30));
  EXPECT_EQ(run.out, simulatedOutput("image=4001", "x.bin"));
  EXPECT_TRUE(file("X.BIN") == countingImage(4001));
}

}  // namespace
