// cpy-qvx FILE: the file name given as the first argument answers the
// prompt as if typed ahead with its Enter. Standard output, the bus and the
// file are those of the typed answer; only the exit status differs, telling
// how the run ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"
#include "harness/wait_until.h"
#include "support/counting_image.h"
#include "support/host_files.h"
#include "support/same_trace.h"

namespace {

const std::string QUERY_SENT = "header off;:verbose on;:hardcopy:format?\r\n";
const std::string START_SENT = "hardcopy start\r\n";

// The simulated instrument in the program, and behind qvx-sim-server over
// VXI-11 (a gateway) and over HiSLIP.
enum class Peer { SIM, VXI11, HISLIP };

struct FileArgument : ::testing::Test {
  ScratchDirectory scratch;
  Peer peer = Peer::SIM;
  // A fresh server for every run, so that its instrument starts anew.
  std::unique_ptr<ServerProcess> server;

  std::string path(const std::string& name) const { return scratch.path + "/" + name; }

  ChildProgram program(const std::vector<std::string>& args, const std::string& simOptions,
                       const std::string& traceName, const std::string& timeout = "0.3") {
    const std::string options = "trace=" + path(traceName) + "," + simOptions;
    std::vector<std::string> env = {"QVX_TIMEOUT=" + timeout, "PATH=/usr/bin:/bin", "TERM=xterm"};
    server.reset();
    if (peer == Peer::SIM) {
      env.push_back("QVX_INTERFACE=sim:" + options);
    } else {
      server = std::make_unique<ServerProcess>(std::vector<std::string>{"--no-portmap", options});
      EXPECT_NE(server->port(), 0) << server->problem();
      env.push_back(peer == Peer::HISLIP
                        ? "QVX_INTERFACE=" + server->hislipSetting()
                        : "QVX_INTERFACE=vxi11://127.0.0.1:" + std::to_string(server->port()) + "/gpib0");
    }
    return {QVX_BINARY, args, env, scratch.path};
  }

  // The data bytes the controller sent, as text.
  std::string sentBytes(const std::string& traceName) const {
    std::string sent;
    for (const std::string& line : linesOf(readHostFile(path(traceName))))
      if (line.rfind("OUT ", 0) == 0) sent += static_cast<char>(std::stoi(line.substr(4, 2), nullptr, 16));
    return sent;
  }

  // The trace once the bytes sent are those expected: a server may still be
  // taking the last message when the program has ended. A HiSLIP server
  // takes the image from the instrument unasked, so how far it got before
  // it saw the client go is the server's pace: what follows the last byte
  // sent is left out there (the file shows what the program received).
  std::string settledTrace(const std::string& traceName, const std::string& sent) const {
    waitUntil([&] { return sentBytes(traceName) == sent; }, 1);
    EXPECT_EQ(sentBytes(traceName), sent) << traceName;
    std::string trace = readHostFile(path(traceName));
    if (peer != Peer::HISLIP) return trace;
    std::vector<std::string> lines = linesOf(trace);
    while (!lines.empty() && lines.back().rfind("OUT ", 0) != 0) lines.pop_back();
    trace.clear();
    for (const std::string& line : lines) trace += line + "\n";
    return trace;
  }
};

struct FileArgumentOnEachPeer : FileArgument, ::testing::WithParamInterface<Peer> {
  void SetUp() override { peer = GetParam(); }
};

std::string peerName(const ::testing::TestParamInfo<Peer>& run) {
  static const char* const NAMES[] = {"sim", "vxi11", "hislip"};
  return NAMES[static_cast<int>(run.param)];
}

INSTANTIATE_TEST_SUITE_P(Peers, FileArgumentOnEachPeer,
                         ::testing::Values(Peer::SIM, Peer::VXI11, Peer::HISLIP), peerName);

struct Answer {
  const char* what;
  std::string file;        // the argument, and the typed line
  std::string typedAfter;  // standard input after it
  std::string simOptions;
  std::string sent;    // what the instrument receives
  std::string stored;  // the host file that holds the image; "" none
  size_t storedSize;
  int status;  // with FILE; the typed answer's is always 0
};

std::string withSettingNamed(const std::string& hints) {
  static const std::regex SETTING("QVX_INTERFACE=[^ );]*");
  return std::regex_replace(hints, SETTING, "QVX_INTERFACE=...");
}

const Answer ANSWERS[] = {
    {"done", "shot.bin", "", "image=4001", QUERY_SENT + START_SENT, "SHOT.BIN", 4001, 0},
    {"quit", "q", "", "image=10", QUERY_SENT, "", 0, 0},
    {"empty answer", "", "", "image=10", QUERY_SENT, "", 0, 0},
    {"a file report", "nodir\\x.bin", "", "image=10", QUERY_SENT + START_SENT, "", 0, 1},
    {"a bus report", "x", "", "image=9000,stall=5000", QUERY_SENT + START_SENT, "X", 4000, 1},
    // Redirected input follows the answer: the second line answers again.
    {"refused, then answered on standard input", "a,b", "y\n", "image=10", QUERY_SENT + START_SENT, "Y",
     10, 0},
    {"the break key", "\x03", "", "image=10", QUERY_SENT, "", 0, 130},
};

TEST_P(FileArgumentOnEachPeer, TheArgumentIsTheTypedAnswerAndTheStatusTellsTheEnd) {
  for (const Answer& answer : ANSWERS) {
    SCOPED_TRACE(answer.what);
    const RedirectedRun typed =
        runRedirected(program({}, answer.simOptions, "typed.trace"), answer.file + "\n" + answer.typedAfter);
    EXPECT_EQ(typed.exitCode, 0);
    const std::string typedTrace = settledTrace("typed.trace", answer.sent);
    if (!answer.stored.empty()) {
      EXPECT_TRUE(readHostFile(path(answer.stored)) == countingImage(answer.storedSize));
      std::filesystem::remove(path(answer.stored));
    }

    const RedirectedRun given =
        runRedirected(program({answer.file}, answer.simOptions, "given.trace"), answer.typedAfter);
    EXPECT_EQ(given.out, typed.out);
    // The hints are the same but for the setting, whose server or trace differs.
    EXPECT_EQ(withSettingNamed(given.err), withSettingNamed(typed.err));
    EXPECT_EQ(given.exitCode, answer.status);
    EXPECT_TRUE(sameTrace(settledTrace("given.trace", answer.sent), typedTrace));
    if (!answer.stored.empty()) {
      EXPECT_TRUE(readHostFile(path(answer.stored)) == countingImage(answer.storedSize));
      std::filesystem::remove(path(answer.stored));
    }
    std::filesystem::remove(path("typed.trace"));
    std::filesystem::remove(path("given.trace"));
  }
}

// Which argument is the file name: one that is no option, "-" alone, and
// anything after "--" (anything else is refused, as the command line's
// own test shows).
TEST_F(FileArgument, TheFirstArgumentThatIsNoOptionIsTheFileName) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;  // after "? "
  };
  const Case cases[] = {
      {{"q"}, "q"},
      {{"--", "-h"}, "-h"},
      {{"--", "--"}, "--"},
      {{"-"}, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RedirectedRun run = runRedirected(program(c.args, "image=10", "bus.trace"), "");
    EXPECT_NE(run.out.find("? " + c.shown + "\r\n"), std::string::npos) << run.out;
  }
}

// A signal in the transfer ends it as it always did, files closed with the
// chunks received; only with FILE does the status tell which signal.
TEST_F(FileArgument, ASignalsStatusIsToldOnlyWithTheFileGiven) {
  struct Case {
    int signalNumber;
    int status;
  };
  for (const Case& c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
    for (const bool given : {true, false}) {
      SCOPED_TRACE(std::to_string(c.signalNumber) + (given ? " with FILE" : " typed"));
      RunHazards hazards;
      hazards.signalNumber = c.signalNumber;
      hazards.signalAfter = "Transferring ..";
      const ChildProgram stalled =
          program(given ? std::vector<std::string>{"x"} : std::vector<std::string>{},
                  "image=9000,stall=5000", "bus.trace", "0");
      const RedirectedRun run = runRedirected(stalled, given ? "" : "x\n", hazards);
      EXPECT_NE(run.out.find("Transferring ..*Break*"), std::string::npos) << run.out;
      EXPECT_EQ(run.exitCode, given ? c.status : 0);
      EXPECT_TRUE(readHostFile(path("X")) == countingImage(4000));
      std::filesystem::remove(path("X"));
    }
  }
}

// At the terminal the keys typed during start-up come after the file name,
// and the end prompt still follows a report or a break: the key that
// answers it ends the run with the status of what came before.
TEST_F(FileArgument, AtTheTerminalTheNameComesFirstAndTheEndPromptStays) {
  {
    PtyOptions options;
    options.typedBeforeAnswer = "y.b";
    options.typedAfterAnswer = "in\r";
    PtySession session(program({"a,b"}, "image=10", "bus.trace"), options);
    ASSERT_TRUE(session.waitForExit()) << session.screenText();
    const std::string screen = session.screenText();
    EXPECT_NE(screen.find("? a,b\n\nRedo from start\n? y.bin\nTransferring .\nDone."), std::string::npos)
        << screen;
    EXPECT_EQ(session.exitCode(), 0);
    EXPECT_TRUE(readHostFile(path("Y.BIN")) == countingImage(10));
  }
  struct Case {
    const char* what;
    std::string simOptions;
    std::string breakKey;  // typed once the dots show
    int status;
  };
  const Case cases[] = {
      {"a bus report", "fault=no-instrument", "", 1},
      {"Ctrl-C in the transfer", "image=9000,stall=5000", "\x03", 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtySession session(program({"x"}, c.simOptions, "bus.trace", c.breakKey.empty() ? "0.2" : "0"));
    if (!c.breakKey.empty()) {
      ASSERT_TRUE(session.waitForText("Transferring ..")) << session.screenText();
      session.type(c.breakKey);
    }
    ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
    EXPECT_FALSE(session.exited());
    ASSERT_TRUE(session.typeUntilExit(" "));
    EXPECT_EQ(session.exitCode(), c.status);
    EXPECT_EQ(session.modes().c_lflag, session.modesAtStart().c_lflag);
  }
}

}  // namespace
