// Whole runs of cpy-qvx against the fake gateway: how each end of the run
// leaves the server (device_abort for a call in flight, then destroy_link
// for every link), how long a server that does not answer may hold a run,
// and the gateways' own answers (no device_docmd, an absent instrument).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "backends/hardcopy_run.h"
#include "backends/vxi11/fake_gateway.h"
#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/wait_until.h"
#include "support/counting_image.h"
#include "support/host_files.h"

namespace {

using namespace vxi11test;
using Log = std::vector<std::string>;

const Log BOTH_LINKS_DESTROYED = {"destroy_link", "destroy_link"};
const std::string TIMEOUT_REPORT = "HP-IB error # 100004  detected on line # 99 \r\nError: HPIB: Timeout.";

struct FakeGatewayRun : ::testing::Test {
  ScratchDirectory scratch;

  ChildProgram program(const FakeVxi11Server& fake, const std::string& timeout,
                       const std::string& link = "gpib0") const {
    return {QVX_BINARY,
            {},
            {"QVX_INTERFACE=vxi11://127.0.0.1:" + std::to_string(fake.port()) + "/" + link,
             "QVX_TIMEOUT=" + timeout, "QVX_TRACE=" + scratch.path + "/wire.trace",
             "PATH=/usr/bin:/bin", "TERM=xterm"},
            scratch.path};
  }

  std::string file(const std::string& name) const { return readHostFile(scratch.path + "/" + name); }
};

// The last entries of the server's log.
Log tailOf(const Log& log, size_t count) {
  return Log(log.end() - static_cast<std::ptrdiff_t>(std::min(count, log.size())), log.end());
}

size_t countOf(const Log& log, const std::string& name) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), name));
}

struct EndCase {
  const char* what;
  FakeGateway gateway;
  std::string output;  // what standard output holds
  bool stored;         // the image is in the file
};

const FakeReply IO_ERROR = {FakeReply::RESULT, fakeReadResult(17, 0, "")};

const EndCase END_CASES[] = {
    {"Done", {3000}, "Done.", true},
    {"AbsentInstrumentBehindTheGateway", {3000, 0, IO_ERROR}, TIMEOUT_REPORT, false},
    {"GatewayWithoutDocmd", {3000, SIZE_MAX, {FakeReply::NONE, ""}, 8}, "Done.", true},
};

// Every end, the normal one and the stop after a report, closes both links;
// a gateway that refuses device_docmd is asked once and then driven as a LAN
// instrument, its DCL a device_clear.
TEST_F(FakeGatewayRun, EachEndDestroysTheLinks) {
  for (const EndCase& c : END_CASES) {
    SCOPED_TRACE(c.what);
    FakeVxi11Server fake(fakeGatewayScript(c.gateway));
    const RedirectedRun run = runRedirected(program(fake, "2"), "x\n");
    EXPECT_NE(run.out.find(c.output), std::string::npos) << run.out;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(file("X") == (c.stored ? countingImage(3000) : Text()));
    const Log log = fake.log();
    EXPECT_EQ(tailOf(log, 2), BOTH_LINKS_DESTROYED);
    EXPECT_EQ(countOf(log, "device_abort"), 0u);
    if (c.gateway.docmdError != 0) {
      EXPECT_EQ(countOf(log, "device_docmd"), 1u);
      EXPECT_EQ(countOf(log, "device_clear"), 1u);
    }
  }
}

// A LAN instrument that refuses reads of 64 KiB, or has no device_clear,
// gives the image all the same; one whose device_write answers error 17
// gets the time-out report, and its hint gives the server's answer, not a
// wait that did not happen.
TEST_F(FakeGatewayRun, ALanInstrumentsOwnAnswers) {
  struct Case {
    const char* what;
    FakeGateway instrument;
    std::string output;
    const char* hint;  // nullptr: none
  };
  FakeGateway refusing{5000};
  refusing.largestRequest = 2000;
  FakeGateway withoutClear{5000};
  withoutClear.clearError = 8;
  FakeGateway writeError{5000};
  writeError.writeError = 17;
  const Case cases[] = {
      {"RefusesLargeReads", refusing, "Transferring ...\r\nDone.", nullptr},
      {"WithoutDeviceClear", withoutClear, "Transferring ...\r\nDone.", nullptr},
      {"WriteError17", writeError, TIMEOUT_REPORT,
       "the server answered VXI-11 error 17, I/O error while waiting for the instrument to take "
       "the format query"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeVxi11Server fake(fakeGatewayScript(c.instrument));
    const RedirectedRun run = runRedirected(program(fake, "5", "inst0"), "x\n");
    EXPECT_NE(run.out.find(c.output), std::string::npos) << run.out;
    EXPECT_EQ(run.exitCode, 0);
    if (c.hint == nullptr) {
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(file("X") == countingImage(5000));
    } else {
      EXPECT_NE(run.err.find(c.hint), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("within"), std::string::npos) << run.err;
    }
    EXPECT_EQ(tailOf(fake.log(), 1), Log{"destroy_link"});
  }
}

// A server that never answers a read holds the run for QVX_TIMEOUT and a
// quarter of a second at most (half a second more for the run's own start
// and end), on the real clock; the same read, and one that the server's own
// io_timeout answer ends, are decided on a moved clock in
// vxi11_time_out_test.cc.
TEST_F(FakeGatewayRun, AReadWithoutAnswerEndsWithinTheTimeOut) {
  constexpr double TIMEOUT_SECONDS = 1;
  FakeVxi11Server fake(fakeGatewayScript({9000, 4000, {FakeReply::NONE, ""}}));
  const auto start = std::chrono::steady_clock::now();
  const RedirectedRun run = runRedirected(program(fake, "1"), "x\n");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(run.out.find("Transferring .." + TIMEOUT_REPORT), std::string::npos) << run.out;
  EXPECT_LE(took.count(), TIMEOUT_SECONDS + 0.75);
  EXPECT_TRUE(file("X") == countingImage(4000));
  const Log log = fake.log();
  EXPECT_EQ(countOf(log, "device_abort"), 1u);
  EXPECT_EQ(tailOf(log, 2), BOTH_LINKS_DESTROYED);
}

// A server that answers neither the read nor device_abort (a network gone
// silent) is said to be silent, not the instrument; the links are closed
// with destroy_link all the same, within the ending's bound, answered or
// not.
struct SilentNetworkCase {
  const char* what;
  const char* link;
  bool destroyAnswered;
  std::vector<std::string> tail;
};

const SilentNetworkCase SILENT_NETWORK_CASES[] = {
    {"gpib0", "gpib0", true, {"device_read", "device_abort", "destroy_link", "destroy_link"}},
    {"inst0", "inst0", true, {"device_read", "device_abort", "destroy_link"}},
    {"gpib0_destroyUnanswered", "gpib0", false,
     {"device_read", "device_read", "device_abort", "destroy_link", "destroy_link"}},
};

// One test a case, so that their time-outs run side by side.
struct SilentNetworkRun : FakeGatewayRun, ::testing::WithParamInterface<SilentNetworkCase> {};

TEST_P(SilentNetworkRun, IsNotASilentInstrument) {
  const SilentNetworkCase& c = GetParam();
  FakeVxi11Server fake(fakeGatewayScript({9000, 4000}),
                       {.answerAbort = false, .answerDestroyLink = c.destroyAnswered});
  const auto start = std::chrono::steady_clock::now();
  const RedirectedRun run = runRedirected(program(fake, "1", c.link), "x\n");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(run.out.find("Transferring .." + TIMEOUT_REPORT), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("HP-IB error 100004: the server or the network went silent while "
                         "waiting for a chunk of the image after its first 4000 bytes"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("device_read got no reply, nor device_abort on the abort channel"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("stopped sending"), std::string::npos) << run.err;
  EXPECT_LE(took.count(), 1.75);
  // The fake logs a call once its thread has read it, which may be after
  // the program, having sent it without waiting, has ended.
  waitUntil([&] { return tailOf(fake.log(), c.tail.size()) == c.tail; }, 2.0);
  EXPECT_EQ(tailOf(fake.log(), c.tail.size()), c.tail);
  // A call that the ones before it left no time is not said to have
  // waited: device_abort took the abort's share, the first destroy_link
  // the rest.
  const std::regex destroyed(
      c.destroyAnswered
          ? R"(vxi11 destroy_link lid \d+ -> error 0\n)"
          : R"(vxi11 destroy_link lid \d+ -> timed out after 0\.\d+ s\n(.*\n)*)"
            R"(.* destroy_link reply of the call left in flight -> not waited for: no time was left\n)"
            R"(.* destroy_link lid \d+ -> sent, with no time left to wait for its reply\n)");
  const std::regex lateRead(
      R"(device_read reply of the call left in flight -> not waited for: no time was left\n)");
  EXPECT_TRUE(std::regex_search(file("wire.trace"), destroyed)) << file("wire.trace");
  EXPECT_TRUE(std::regex_search(file("wire.trace"), lateRead)) << file("wire.trace");
}

INSTANTIATE_TEST_SUITE_P(FakeGateway, SilentNetworkRun, ::testing::ValuesIn(SILENT_NETWORK_CASES),
                         [](const auto& param) { return std::string(param.param.what); });

// A break while the instrument is silent aborts the read that waits, then
// closes both links, and the run ends as a break does. A server that does
// not end the aborted read still gets destroy_link for both links, within
// the ending's bound; its read's reply, should it come, is dropped.
TEST_F(FakeGatewayRun, ABreakMidReadAbortsItAndDestroysTheLinks) {
  struct Case {
    int signalNumber;
    bool abortEndsTheRead;
    Log tail;
  };
  const Case cases[] = {
      {SIGINT, true, {"device_read", "device_abort", "destroy_link", "destroy_link"}},
      {SIGTERM, true, {"device_read", "device_abort", "destroy_link", "destroy_link"}},
      {SIGTERM, false, {"device_read", "device_read", "device_abort", "destroy_link", "destroy_link"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signalNumber);
    SCOPED_TRACE(c.abortEndsTheRead);
    FakeVxi11Server fake(fakeGatewayScript({9000, 4000}), {.abortEndsTheCall = c.abortEndsTheRead});
    PtySession session(program(fake, "0"));
    ASSERT_TRUE(session.waitForText("? ")) << session.screenText();
    session.type("x\r");
    ASSERT_TRUE(session.waitForText("Transferring ..")) << session.screenText();
    ASSERT_TRUE(session.waitUntil([&] { return fake.unanswered() == 1; }));
    session.sendSignal(c.signalNumber);
    ASSERT_TRUE(session.waitForText("Transferring ..*Break*")) << session.screenText();
    if (c.signalNumber == SIGINT) {
      ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
      ASSERT_TRUE(session.typeUntilExit(" "));
    }
    ASSERT_TRUE(session.waitForExit(std::chrono::seconds(2))) << session.screenText();
    EXPECT_EQ(session.exitCode(), 0);
    EXPECT_TRUE(file("X") == countingImage(4000));
    EXPECT_EQ(tailOf(fake.log(), c.tail.size()), c.tail);
    // The aborted read's late reply, with its error and byte count.
    const std::regex late(R"(vxi11 device_read reply of the call left in flight -> error \d+ )"
                          R"(.*reason 0x[0-9A-F]{2}.* data \d+ bytes?, dropped\n)");
    if (c.abortEndsTheRead) {
      EXPECT_TRUE(std::regex_search(file("wire.trace"), late)) << file("wire.trace");
    }
    std::filesystem::remove(scratch.path + "/wire.trace");
  }
}

}  // namespace
