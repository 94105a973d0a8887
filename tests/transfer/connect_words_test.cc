// What the operator is told when no connection is made, in a network
// namespace of its own (ConnectWordsInPrivateNetwork) where nothing listens
// but what the test starts, and where 192.0.2.0/24 is a network on which no
// host answers: a name that cannot be found, a host that does not answer
// within the time-out, a host that refuses the connection. Only the last
// asks to start the portmapper, and only for port 111; only words that
// carry no mend of their own (a refusal) get the check of host and port.
// Each run's wire trace says what was tried. A host that does not answer is
// decided on a moved clock, in this process; one whole run of it stays on
// the real clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "backends/take_backend.h"
#include "bus/backend_table.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"
#include "support/host_files.h"
#include "support/manual_clock.h"
#include "support/wire_trace_capture.h"

namespace {

struct ConnectCase {
  std::string setting;  // @ stands for an unused loopback port, here and below
  std::vector<std::string> words;
  std::string traced;  // a line of the trace that shows the attempt
  std::string absent = "check the host";  // a second mend, after words that carry one
};

// Where nothing answers: each row's time-out is a wait for a connection
// that never comes.
const ConnectCase SILENT_CASES[] = {
    {"vxi11://192.0.2.1/inst0",
     {"the host 192.0.2.1 does not answer on TCP port 111 within 1.0 s: is it switched on and "
      "on this network, and is the address right?"},
     "vxi11 connect 192.0.2.1 port 111 -> timed out after 1.0 s"},
    {"hislip://192.0.2.1",
     {"the host 192.0.2.1 does not answer on TCP port 4880 within 1.0 s"},
     "hislip connect 192.0.2.1 port 4880 -> timed out after 1.0 s"},
    // After the attempts above the host's neighbour entry may have failed
    // already: "cannot be reached (No route to host)" at once, the same mend.
    {"vxi11://192.0.2.1:@/inst0",
     {"the host 192.0.2.1 ", " on TCP port @ ",
      ": is it switched on and on this network, and is the address right?"},
     "vxi11 connect 192.0.2.1 port @ -> "},
};

const ConnectCase CASES[] = {
    {"vxi11://no-such-host.invalid/inst0",
     {"the host name no-such-host.invalid cannot be found ("},
     R"(vxi11 look-up "no-such-host.invalid" (20 bytes) -> )"},
    {"hislip://no-such-host.invalid",
     {"the host name no-such-host.invalid cannot be found ("},
     R"(hislip look-up "no-such-host.invalid" (20 bytes) -> )"},
    {"vxi11://no-such-host.invalid:@/inst0",
     {"the host name no-such-host.invalid cannot be found ("},
     R"(vxi11 look-up "no-such-host.invalid" (20 bytes) -> )"},
    {"vxi11://127.0.0.1/inst0",
     {"the host 127.0.0.1 refused the connection on TCP port 111: nothing listens there: no "
      "portmapper (rpcbind) runs there",
      "start it, or give the server's port as vxi11://HOST:PORT/NAME"},
     "vxi11 connect 127.0.0.1 port 111 -> refused (Connection refused)"},
    {"vxi11://127.0.0.1:@/inst0",
     {"the host 127.0.0.1 refused the connection on TCP port @: nothing listens there; check "
      "the host and that it serves VXI-11 on that port"},
     "vxi11 connect 127.0.0.1 port @ -> refused (Connection refused)",
     ""},
    {"hislip://127.0.0.1:@",
     {"the host 127.0.0.1 refused the connection on TCP port @: nothing listens there; check "
      "the host, that it serves HiSLIP on that port"},
     "hislip connect 127.0.0.1 port @ -> refused (Connection refused)",
     ""},
};

std::string withPort(std::string text, const std::string& port) {
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, port);
  return text;
}

const std::span<const ConnectCase> ALL_CASES[] = {SILENT_CASES, CASES};

// Each back end of the table that reaches a host by its name has its cases
// above: a name not found, a host that does not answer, one that refuses.
TEST(ConnectWords, CoverEveryBackEndThatReachesAHost) {
  for (const BusBackendRow& row : busBackendTable()) {
    if (TextView(row.written).find("HOST") == TextView::npos) continue;
    for (const char* attempt : {" look-up ", " -> timed out ", " -> refused "}) {
      bool covered = false;
      for (std::span<const ConnectCase> cases : ALL_CASES)
        for (const ConnectCase& c : cases)
          covered = covered || (c.setting.starts_with(std::string(row.scheme) + "://") &&
                                c.traced.find(attempt) != std::string::npos);
      EXPECT_TRUE(covered) << row.scheme << " has no case of" << attempt;
    }
  }
}

// The words of one case, in what the operator is shown (words) beside the
// trace that the attempt wrote.
void expectWords(const ConnectCase& c, const std::string& setting, const std::string& port,
                 const std::string& words, const std::string& trace) {
  for (const std::string& part : c.words)
    EXPECT_NE(words.find(withPort(part, port)), std::string::npos) << words;
  if (!c.absent.empty()) {
    EXPECT_EQ(words.find(c.absent), std::string::npos) << words;
  }
  EXPECT_EQ(words.find("portmapper") != std::string::npos, setting == "vxi11://127.0.0.1/inst0")
      << words;
  EXPECT_NE(trace.find(withPort(c.traced, port)), std::string::npos) << trace;
}

struct ConnectWordsInPrivateNetwork : ::testing::Test {
  void SetUp() override {
    if (std::getenv("QVX_PRIVATE_NETWORK") == nullptr)
      GTEST_SKIP() << "runs in a network namespace of its own, as ConnectWordsInPrivateNetwork";
  }
  const std::string port = std::to_string(unusedLoopbackPort());

  // A whole run: the report, and one hint line that says what happened.
  void expectRun(const ConnectCase& c, const std::string& timeout) const {
    const std::string setting = withPort(c.setting, port);
    SCOPED_TRACE(setting);
    ScratchDirectory scratch;
    const std::string trace = scratch.path + "/wire.trace";
    const RedirectedRun run = runRedirected(
        {QVX_BINARY,
         {},
         {"QVX_INTERFACE=" + setting, "QVX_TIMEOUT=" + timeout, "QVX_TRACE=" + trace,
          "PATH=/usr/bin:/bin"},
         scratch.path},
        "x\n");
    EXPECT_NE(run.out.find("HP-IB error # 100002"), std::string::npos) << run.out;
    EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    expectWords(c, setting, port, run.err, readHostFile(trace));
  }
};

TEST_F(ConnectWordsInPrivateNetwork, SayWhatHappened) {
  for (const ConnectCase& c : CASES) expectRun(c, "1");
}

// The back end, opened in this process on a moved clock, says what the
// whole run would: the connection's wait ends at the time-out at once.
TEST_F(ConnectWordsInPrivateNetwork, AHostThatDoesNotAnswerIsSaidSoAtTheTimeOut) {
  for (const ConnectCase& c : SILENT_CASES) {
    const std::string setting = withPort(c.setting, port);
    SCOPED_TRACE(setting);
    CapturedWireTrace trace;
    ManualClock clock;
    ClockScope scope(clock);
    std::string problem;
    EXPECT_FALSE(takeBackend(openBusBackend(setting, 1), problem));
    EXPECT_EQ(problem.rfind("QVX_INTERFACE=" + setting + ": ", 0), 0u) << problem;
    expectWords(c, setting, port, problem, trace.text());
  }
}

// One such run whole, on the real clock.
TEST_F(ConnectWordsInPrivateNetwork, AWholeRunWhereTheHostDoesNotAnswer) {
  expectRun({"vxi11://192.0.2.1/inst0",
             {"the host 192.0.2.1 does not answer on TCP port 111 within 0.5 s: is it switched "
              "on and on this network, and is the address right?"},
             "vxi11 connect 192.0.2.1 port 111 -> timed out after 0.5 s"},
            "0.5");
}

}  // namespace
