// Whole runs of cpy-qvx through the usbtmc back end, with the stand-in
// driver and device preloaded and the simulated instrument behind it: the
// real system calls, the driver's asynchronous interface as the driver's
// source shows it, short transfers, a stall, an unplugged device and the
// nodes that cannot be used, and devices as found in the field: another
// bTag in the reply, transfers on a packet boundary without a zero-length
// packet, transfers left by a time-out that hold the device until aborted
// (a break is in the shared whole-run tests), a control endpoint that
// never answers the device clear or REN.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/wait_until.h"
#include "support/counting_image.h"
#include "support/host_files.h"
#include "support/wait_promise.h"

namespace {

const std::string NODE = "/dev/usbtmc-standin";
const std::string HEAD =
    "\r\nUtility for transferring hardcopy images from QVX to PC, version 1.0\r\n"
    "Current hardcopy format in QVX : BMP\r\n\r\nFilename to store hardcopy ( or 'q' to quit ) : ? ";

struct UsbtmcRun : ::testing::Test {
  ScratchDirectory scratch;

  std::string path(const std::string& name) const { return scratch.path + "/" + name; }

  ChildProgram program(const std::string& options, const std::string& timeout = "2",
                       const std::string& node = NODE) const {
    return {QVX_USBTMC_WITH_STANDIN,
            {QVX_USBTMC_STANDIN_LIBRARY, QVX_BINARY},
            {"QVX_TIMEOUT=" + timeout, "PATH=/usr/bin:/bin", "QVX_INTERFACE=usbtmc:" + node,
             "QVX_USBTMC_STANDIN=trace=" + path("bus.trace") + (options.empty() ? "" : "," + options),
             "TERM=xterm"},
            scratch.path};
  }

  std::string file(const std::string& name) const { return readHostFile(path(name)); }

  // The program with its wire trace in wire.trace.
  ChildProgram traced(const std::string& options, const std::string& timeout = "2") const {
    ChildProgram child = program(options, timeout);
    child.env.push_back("QVX_TRACE=" + path("wire.trace"));
    return child;
  }

  // Where each line of the device's log is, -1 when it is not there.
  long lineOf(const std::string& line) const {
    const auto lines = linesOf(file("device.log"));
    const auto at = std::find(lines.begin(), lines.end(), line);
    return at == lines.end() ? -1 : static_cast<long>(at - lines.begin());
  }

  std::vector<std::string> trace() const { return linesOf(file("bus.trace")); }

  int count(const std::string& line) const {
    const auto lines = trace();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  // The data bytes the device passed to the instrument, and where EOI was.
  std::string sent() const {
    std::string bytes;
    for (const std::string& line : trace()) {
      if (line.rfind("OUT ", 0) != 0) continue;
      bytes += static_cast<char>(std::stoi(line.substr(4, 2), nullptr, 16));
      if (line.size() > 6) bytes += "<EOI>";
    }
    return bytes;
  }
};

std::string report(const std::string& code, const std::string& text) {
  std::string padded = text;
  padded.resize(64, ' ');
  return "HP-IB error # " + code + "  detected on line # 99 \r\nError: " + padded + "\r\n";
}

TEST_F(UsbtmcRun, TheImageArrivesWholeInWholeOrShortTransfers) {
  // short=300: replies shorter than asked, their message going on; a reply
  // then never ends a chunk early, and nothing is asked for after EOM.
  for (const std::string transfers : {"", ",short=300"}) {
    SCOPED_TRACE(transfers);
    std::filesystem::remove(path("bus.trace"));
    const RedirectedRun run = runRedirected(program("image=4001" + transfers), "shot.bin\n");
    EXPECT_EQ(run.out, HEAD + "shot.bin\r\nTransferring ...\r\nDone.\r\n\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(file("SHOT.BIN"), countingImage(4001));
    EXPECT_EQ(sent(), "header off;:verbose on;:hardcopy:format?\r\n<EOI>hardcopy start\r\n<EOI>");
    // REN where the device offers it, the device clear as SDC, no IFC.
    EXPECT_EQ(count("REN 1"), 1);
    EXPECT_EQ(count("ATN 04"), 1);
    EXPECT_EQ(count("IFC"), 0);
    // One request a chunk in whole transfers: the format reply, then three.
    const int requests = count("ATN 41");
    if (transfers.empty()) EXPECT_EQ(requests, 4);
    else EXPECT_EQ(requests, 1 + 7 + 7 + 1);
    std::filesystem::remove(path("SHOT.BIN"));
  }
}

TEST_F(UsbtmcRun, ADeviceWithoutRenControlIsUsedWithoutIt) {
  const RedirectedRun run = runRedirected(program("image=10,caps=0"), "x\n");
  EXPECT_EQ(file("X"), countingImage(10));
  EXPECT_EQ(count("REN 1"), 0);
  EXPECT_EQ(run.err, "");
}

struct UnansweredWait {
  const char* what;
  std::string options;
  std::string before;  // what precedes the report
  size_t kept;         // bytes in the file
};

const UnansweredWait UNANSWERED_WAITS[] = {
    {"AStall", "image=9000,stall=5000", "Transferring ..", 4000},
    // short=0: the device answers every request at once, with nothing
    {"EmptyAnswers", "image=10,short=0", "version 1.0\r\n", 0},
};

struct UsbtmcUnansweredRun : UsbtmcRun, ::testing::WithParamInterface<UnansweredWait> {};

INSTANTIATE_TEST_SUITE_P(Each, UsbtmcUnansweredRun, ::testing::ValuesIn(UNANSWERED_WAITS),
                         [](const auto& row) { return std::string(row.param.what); });

TEST_P(UsbtmcUnansweredRun, AWaitWithoutAnAnswerEndsInATimeOutOnTime) {
  const UnansweredWait& c = GetParam();
  const auto start = std::chrono::steady_clock::now();
  const RedirectedRun run = runRedirected(program(c.options, "0.5"), "x\n");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(run.out.find(c.before + report("100004", "HPIB: Timeout.")), std::string::npos)
      << run.out;
  EXPECT_EQ(file("X"), countingImage(c.kept));
  // One wait of 0.5 s; the start-up and the rest take a fraction of that.
  EXPECT_LT(seconds, 0.5 + WAIT_PROMISE_SECONDS + 1.0);
}

TEST_F(UsbtmcRun, AnUnpluggedDeviceEndsInABusReportWithTheChunksKept) {
  // The device goes away when asked for its fourth reply: the format and
  // two chunks came before.
  const RedirectedRun run = runRedirected(program("image=9000,unplug=3", "0"), "x\n");
  EXPECT_NE(run.out.find("Transferring .." + report("100002", "HPIB: Invalid select code or device address.")),
            std::string::npos)
      << run.out;
  EXPECT_EQ(file("X"), countingImage(4000));
  EXPECT_NE(run.err.find("could not be reached while waiting for a chunk of the image after its "
                         "first 4000 bytes"),
            std::string::npos)
      << run.err;
}

TEST_F(UsbtmcRun, ANodeThatCannotBeUsedIsNamedWithItsMend) {
  struct Case {
    std::string node;
    std::string options;
    std::string err;
  };
  const std::string missing = scratch.path + "/usbtmc9";
  const Case cases[] = {
      {missing, "",
       "cpy-qvx: HP-IB error 100002: QVX_INTERFACE=usbtmc:" + missing + ": no such device node " + missing +
           " (error 2: no such file or directory); plug the instrument in and check its number "
           "with ls /dev/usbtmc*\n"},
      {NODE, "access=denied",
       "cpy-qvx: HP-IB error 100002: QVX_INTERFACE=usbtmc:" + NODE + ": no access to " + NODE +
           " (error 13: permission denied); give your user access with a udev rule such as "
           "SUBSYSTEM==\"usbmisc\", KERNEL==\"usbtmc*\", GROUP=\"plugdev\", MODE=\"0660\" and "
           "membership of that group (or run as root)\n"},
      {"/dev/null", "",
       "cpy-qvx: HP-IB error 100002: QVX_INTERFACE=usbtmc:/dev/null: /dev/null is not a usbtmc device node (error 25: "
       "inappropriate ioctl for device); name the instrument's /dev/usbtmcN\n"},
      {NODE, "api=1",
       "cpy-qvx: HP-IB error 100002: QVX_INTERFACE=usbtmc:" + NODE + ": the usbtmc driver of " + NODE +
           " is too old (no asynchronous I/O, API version 2); update the kernel\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node + " " + c.options);
    const RedirectedRun run = runRedirected(program(c.options, "2", c.node), "x\n");
    EXPECT_EQ(run.err, c.err);
    EXPECT_NE(run.out.find(report("100002", "HPIB: Invalid select code or device address.")),
              std::string::npos)
        << run.out;
  }
}

const std::string DONE_4001 = HEAD + "shot.bin\r\nTransferring ...\r\nDone.\r\n\r\n";

TEST_F(UsbtmcRun, DevicesAsFoundInTheFieldGiveTheWholeImage) {
  struct Case {
    std::string options;
    std::string traced;  // a line of the wire trace that says what was met
  };
  const Case cases[] = {
      // Every reply one bTag higher than its request.
      {"tag=1", "usbtmc the reply's bTag 3 differs from the request's 2; taken, as it can only "
                "answer that request"},
      // 64-byte packets, no zero-length packet after a transfer on a packet
      // boundary: the reply to a request for 52 bytes would be one; 48 are
      // asked, then the last 4.
      {"packet=64,short=1948", "REQUEST_DEV_DEP_MSG_IN bTag 5 size 48 attributes 0x00"},
      {"packet=64", ""},
      // The driver on a busy machine: POLLOUT before the transfer out is
      // counted. Asked again, not taken as a failed interface.
      {"count=late", "usbtmc USBTMC_IOCTL_WRITE_RESULT: ok, 0 bytes written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::filesystem::remove(path("wire.trace"));
    std::filesystem::remove(path("bus.trace"));
    // A wait for the time-out would end in its report, not in "Done.".
    const RedirectedRun run = runRedirected(traced("image=4001," + c.options, "5"), "shot.bin\n");
    EXPECT_EQ(run.out, DONE_4001);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(file("SHOT.BIN"), countingImage(4001));
    EXPECT_EQ(sent(), "header off;:verbose on;:hardcopy:format?\r\n<EOI>hardcopy start\r\n<EOI>");
    if (!c.traced.empty()) {
      EXPECT_NE(file("wire.trace").find(c.traced), std::string::npos) << file("wire.trace");
    }
    std::filesystem::remove(path("SHOT.BIN"));
  }
}

struct LeftTransfer {
  const char* what;
  std::string left;                // the device's setting that leaves a transfer
  std::string kind;                // the device's own ways, in both runs
  std::string before;              // what precedes the report
  std::vector<std::string> abort;  // the device's log, in order, before the close
};

const LeftTransfer LEFT_TRANSFERS[] = {
    // The instrument stops sending in the image: the Bulk-IN transfer of
    // the third chunk's request (bTag 6) is left.
    {"BulkIn", "image=9000,stall=5000", "", "Transferring ..",
     {"INITIATE_ABORT_BULK_IN bTag 6: STATUS_SUCCESS", "CHECK_ABORT_BULK_IN_STATUS: STATUS_SUCCESS"}},
    // Likewise on a device that tags its replies bTag + 3: its transfer
    // for request 6 is its own bTag 9, and only an abort of that ends it.
    {"BulkInOfAnotherTag", "image=9000,stall=5000", ",tag=+3", "Transferring ..",
     {"INITIATE_ABORT_BULK_IN bTag 9: STATUS_SUCCESS", "CHECK_ABORT_BULK_IN_STATUS: STATUS_SUCCESS"}},
    // The device takes no third bulk-out transfer, "hardcopy start".
    {"BulkOut", "image=9000,take=2", "", "? x\r\n",
     {"INITIATE_ABORT_BULK_OUT bTag 3: STATUS_SUCCESS", "CHECK_ABORT_BULK_OUT_STATUS: STATUS_SUCCESS",
      "CLEAR_FEATURE ENDPOINT_HALT bulk-out"}},
};

struct UsbtmcLeftRun : UsbtmcRun, ::testing::WithParamInterface<LeftTransfer> {};

INSTANTIATE_TEST_SUITE_P(Each, UsbtmcLeftRun, ::testing::ValuesIn(LEFT_TRANSFERS),
                         [](const auto& row) { return std::string(row.param.what); });

TEST_P(UsbtmcLeftRun, ATransferLeftByATimeOutIsAbortedSoTheNextRunIsDone) {
  const LeftTransfer& c = GetParam();
  const std::string device =
      c.kind + ",abort=required,state=" + path("device.state") + ",log=" + path("device.log");
  const auto start = std::chrono::steady_clock::now();
  const RedirectedRun first = runRedirected(program(c.left + device, "0.5"), "x\n");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(first.out.find(c.before + report("100004", "HPIB: Timeout.")), std::string::npos)
      << first.out;
  // The time-out, the ending's quarter second, and the start-up.
  EXPECT_LT(seconds, 0.5 + 0.25 + 1.0);
  long previous = -1;
  for (const std::string& line : c.abort) {
    const long at = lineOf(line);
    EXPECT_GT(at, previous) << line << "\n" << file("device.log");
    previous = at;
  }
  EXPECT_GT(lineOf("close"), previous) << file("device.log");

  const RedirectedRun next = runRedirected(program("image=4001" + device), "shot.bin\n");
  EXPECT_EQ(next.out, DONE_4001);
  EXPECT_EQ(file("SHOT.BIN"), countingImage(4001));
}

// What the abort spares the next run: a device still held answers nothing.
TEST_F(UsbtmcRun, ADeviceStillHeldAnswersNothing) {
  std::ofstream(path("device.state")) << "held\n";
  const RedirectedRun run = runRedirected(
      program("image=10,abort=required,state=" + path("device.state"), "0.5"), "x\n");
  EXPECT_NE(run.out.find("version 1.0\r\n" + report("100004", "HPIB: Timeout.")), std::string::npos)
      << run.out;
}

// Room for a busy machine on top of the promise: the start-up, and a
// scheduler that is late.
constexpr double BUSY_MACHINE_SECONDS = 1.0;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A device whose control endpoint never answers the configuration
// descriptor's request: the driver would hold every further call on the
// node for its 5 s, so the open fails at QVX_TIMEOUT and says why.
TEST_F(UsbtmcRun, ADeviceSilentOnItsControlEndpointFailsTheOpenOnTime) {
  const auto start = std::chrono::steady_clock::now();
  const RedirectedRun run =
      runRedirected(program("image=10,silent=descriptor,log=" + path("device.log"), "0.5"), "x\n");
  const double seconds = secondsSince(start);
  EXPECT_NE(run.err.find("does not answer on its control endpoint"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Filename"), std::string::npos) << run.out;
  EXPECT_GE(lineOf("GET_DESCRIPTOR: no answer"), 0) << file("device.log");
  EXPECT_LT(seconds, 0.5 + WAIT_PROMISE_SECONDS + BUSY_MACHINE_SECONDS);
}

// The driver's ioctl waits 5 s for a silent control endpoint, and no
// signal ends that wait: the run's own wait ends at QVX_TIMEOUT.
struct SilentControl {
  const char* what;
  std::string silent;
  std::string asked;   // the device's log
  std::string waited;  // what the hint says was waited for
};

const SilentControl SILENT_CONTROLS[] = {
    {"Clear", "clear", "INITIATE_CLEAR: no answer", "waiting for the interface to clear the bus with DCL"},
    {"Ren", "ren", "REN_CONTROL: no answer", "waiting for the interface to reset the bus with IFC and REN"},
};

struct UsbtmcSilentControlRun : UsbtmcRun, ::testing::WithParamInterface<SilentControl> {};

INSTANTIATE_TEST_SUITE_P(Each, UsbtmcSilentControlRun, ::testing::ValuesIn(SILENT_CONTROLS),
                         [](const auto& row) { return std::string(row.param.what); });

TEST_P(UsbtmcSilentControlRun, AClearOrRenThatIsNeverAnsweredEndsInATimeOutOnTime) {
  const SilentControl& c = GetParam();
  const auto start = std::chrono::steady_clock::now();
  const RedirectedRun run = runRedirected(
      program("image=10,silent=" + c.silent + ",log=" + path("device.log"), "0.5"), "x\n");
  const double seconds = secondsSince(start);
  EXPECT_NE(run.out.find("version 1.0\r\n" + report("100004", "HPIB: Timeout.")), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("no answer within 0.5 s while " + c.waited), std::string::npos) << run.err;
  EXPECT_GE(lineOf(c.asked), 0) << file("device.log");
  EXPECT_LT(seconds, 0.5 + WAIT_PROMISE_SECONDS + BUSY_MACHINE_SECONDS);
}

TEST_F(UsbtmcRun, ABreakDuringAClearThatIsNeverAnsweredEndsTheRunAtOnce) {
  // QVX_TIMEOUT=0: the clear would wait for ever but for the break.
  PtySession session(program("image=10,silent=clear,log=" + path("device.log"), "0"));
  ASSERT_TRUE(session.waitForText("version 1.0")) << session.screenText();
  ASSERT_TRUE(waitUntil([&] { return lineOf("INITIATE_CLEAR: no answer") >= 0; }, 10));
  const auto signalled = std::chrono::steady_clock::now();
  session.sendSignal(SIGINT);
  ASSERT_TRUE(session.waitForText("*Break*")) << session.screenText();
  EXPECT_LT(secondsSince(signalled), WAIT_PROMISE_SECONDS + BUSY_MACHINE_SECONDS);
  ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
  ASSERT_TRUE(session.typeUntilExit(" "));
  // Well before the driver's 5 s: the call still waiting does not hold the
  // run's end.
  ASSERT_TRUE(session.waitForExit(std::chrono::seconds(2))) << session.screenText();
  EXPECT_EQ(session.exitCode(), 0);
}

TEST_F(UsbtmcRun, ADeviceThatAnswersIsClearedAndRemoteEnabledAsBefore) {
  // The driver's own REN control and device clear, each once, in the wire
  // trace as before the calls moved to the bounded thread.
  const RedirectedRun run = runRedirected(traced("image=4001"), "shot.bin\n");
  EXPECT_EQ(run.out, DONE_4001);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> opening;
  for (const std::string& line : linesOf(file("wire.trace"))) {
    const size_t layer = line.find(" usbtmc ");
    if (layer == std::string::npos) continue;
    const std::string what = line.substr(layer + 8);
    if (what.rfind("USBTMC_IOCTL_WRITE", 0) == 0) break;
    opening.push_back(what);
  }
  const std::vector<std::string> expected = {
      "USBTMC_IOCTL_API_VERSION: ok, version 3",
      "USBTMC488_IOCTL_GET_CAPS: ok, capabilities 0x06",
      "USBTMC_IOCTL_CTRL_REQUEST GET_DESCRIPTOR configuration (39 bytes): ok",
      "USBTMC488_IOCTL_REN_CONTROL on: ok",
      "USBTMC_IOCTL_CLEAR: ok",
  };
  EXPECT_EQ(opening, expected) << file("wire.trace");
  EXPECT_EQ(count("REN 1"), 1);
  EXPECT_EQ(count("ATN 04"), 1);
}

}  // namespace
