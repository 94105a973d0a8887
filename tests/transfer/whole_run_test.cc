// Whole runs of cpy-qvx against the simulated instrument: what the operator
// sees, the exact bytes of redirected output, the file, and the bus trace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bus/backend_table.h"
#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "harness/server_process.h"
#include "harness/wait_until.h"
#include "harness/scratch_directory.h"
#include "support/counting_image.h"
#include "support/host_files.h"
#include "support/wait_promise.h"

namespace {

const std::string BANNER = "Utility for transferring hardcopy images from QVX to PC, version 1.0";
const std::string PROMPT = "Filename to store hardcopy ( or 'q' to quit ) : ";
const std::string HEAD = "\r\n" + BANNER + "\r\nCurrent hardcopy format in QVX : BMP\r\n\r\n" + PROMPT + "? ";

std::string dots(size_t count) { return std::string(count, '.'); }

// The back ends that can carry a whole run in a test: the simulated bus in
// the program, the same bus behind the stand-in linux-gpib library, and
// behind qvx-sim-server, over VXI-11 as a gateway and as a LAN instrument,
// and over HiSLIP, and behind the stand-in usbtmc driver and device.
enum class Backend { SIM, GPIB, GATEWAY, LAN, HISLIP, USBTMC };

struct Variant {
  const char* name;
  const char* scheme;  // of its QVX_INTERFACE setting: the back end's row
};

constexpr Variant VARIANTS[] = {{"sim", "sim"},       {"gpib", "gpib"},     {"gateway", "vxi11"},
                                {"lan", "vxi11"},     {"hislip", "hislip"}, {"usbtmc", "usbtmc"}};

const char* backendName(Backend backend) { return VARIANTS[static_cast<int>(backend)].name; }

void PrintTo(Backend backend, std::ostream* out) { *out << backendName(backend); }

// The program started by another: RUNNER ARGS... PROGRAM PROGRAM-ARGS...
ChildProgram runBy(ChildProgram program, const std::string& runner, std::vector<std::string> args) {
  args.push_back(program.path);
  args.insert(args.end(), program.args.begin(), program.args.end());
  program.path = runner;
  program.args = args;
  return program;
}

struct WholeRunBase : ::testing::Test {
  ScratchDirectory scratch;
  const std::string& directory = scratch.path;
  Backend backend = Backend::SIM;
  // Stopped before the directory that holds its trace is removed.
  mutable std::unique_ptr<ServerProcess> server;

  std::string path(const std::string& name) const { return directory + "/" + name; }
  std::string tracePath() const { return path("bus.trace"); }

  ChildProgram program(const std::string& simOptions, const std::string& timeout = "2") const {
    std::string options = "trace=" + tracePath();
    if (!simOptions.empty()) options += "," + simOptions;
    std::vector<std::string> env = {"QVX_TIMEOUT=" + timeout, "PATH=/usr/bin:/bin"};
    switch (backend) {
      case Backend::SIM:
        env.push_back("QVX_INTERFACE=sim:" + options);
        break;
      case Backend::GPIB:
        env.push_back("QVX_INTERFACE=gpib:0");
        env.push_back("QVX_GPIB_STANDIN=" + options);
        env.push_back(std::string("LD_LIBRARY_PATH=") + QVX_GPIB_STANDIN_DIR);
        break;
      case Backend::GATEWAY:
      case Backend::LAN: {
        // A fresh server for every run, so that its instrument starts anew.
        server.reset();
        server = std::make_unique<ServerProcess>(
            std::vector<std::string>{"--no-portmap", options});
        EXPECT_NE(server->port(), 0) << server->problem();
        env.push_back("QVX_INTERFACE=vxi11://127.0.0.1:" + std::to_string(server->port()) +
                      (backend == Backend::GATEWAY ? "/gpib0" : "/inst0"));
        break;
      }
      case Backend::HISLIP:
        server.reset();
        server = std::make_unique<ServerProcess>(
            std::vector<std::string>{"--no-portmap", options});
        EXPECT_NE(server->hislipPort(), 0) << server->problem();
        env.push_back("QVX_INTERFACE=" + server->hislipSetting());
        break;
      case Backend::USBTMC:
        env.push_back("QVX_INTERFACE=usbtmc:/dev/usbtmc-standin");
        env.push_back("QVX_USBTMC_STANDIN=" + options);
        return runBy({QVX_BINARY, {}, env, directory}, QVX_USBTMC_WITH_STANDIN,
                     {QVX_USBTMC_STANDIN_LIBRARY});
    }
    return {QVX_BINARY, {}, env, directory};
  }

  RedirectedRun run(const std::string& simOptions, const std::string& typed,
                    const std::string& timeout = "2") const {
    return runRedirected(program(simOptions, timeout), typed);
  }

  std::string file(const std::string& name) const { return readHostFile(path(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

  std::vector<std::string> trace() const { return linesOf(file("bus.trace")); }

  // The data bytes the controller sent, in order, as text.
  std::string sentBytes() const {
    std::string sent;
    for (const std::string& line : trace()) {
      if (line.rfind("OUT ", 0) == 0) sent += static_cast<char>(std::stoi(line.substr(4, 2), nullptr, 16));
    }
    return sent;
  }

  // The data bytes sent, once they are what is expected or a second has
  // passed: a HiSLIP Data message has no answer, so its server may still be
  // delivering it when the program has ended.
  std::string sentBytesOnce(const std::string& expected) const {
    waitUntil([&] { return sentBytes() == expected; }, 1);
    return sentBytes();
  }

  // How many times the instrument was addressed to talk (UNL, 3E, 41).
  int talkAddressings() const {
    const std::vector<std::string> lines = trace();
    int count = 0;
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
      if (lines[i] == "ATN 3F" && lines[i + 1] == "ATN 3E" && lines[i + 2] == "ATN 41") ++count;
    }
    return count;
  }
};

struct WholeRun : WholeRunBase, ::testing::WithParamInterface<Backend> {
  void SetUp() override {
    backend = GetParam();
    WholeRunBase::SetUp();
  }
};

// What only an IEEE 488 bus in front of the instrument shows: IFC, REN,
// DCL and the interface's own faults. A LAN instrument has none of them.
struct WholeRunOnBus : WholeRun {};

std::string rowName(const ::testing::TestParamInfo<Backend>& run) { return backendName(run.param); }

INSTANTIATE_TEST_SUITE_P(Backends, WholeRun,
                         ::testing::Values(Backend::SIM, Backend::GPIB, Backend::GATEWAY, Backend::LAN,
                                           Backend::HISLIP, Backend::USBTMC),
                         rowName);
INSTANTIATE_TEST_SUITE_P(Backends, WholeRunOnBus,
                         ::testing::Values(Backend::SIM, Backend::GPIB, Backend::GATEWAY), rowName);

// A back end added to the table gets its whole runs here too.
TEST(WholeRunVariants, CoverEveryBackEndOfTheTable) {
  std::set<std::string> covered;
  for (const Variant& variant : VARIANTS) covered.insert(variant.scheme);
  for (const BusBackendRow& row : busBackendTable())
    EXPECT_TRUE(covered.contains(std::string(row.scheme))) << row.scheme << " has no whole runs";
}

// Runs at the terminal, and those that need nothing but the program's own simulator.
using WholeRunAtTerminal = WholeRunBase;

const std::string QUERY_SENT = "header off;:verbose on;:hardcopy:format?\r\n";
const std::string START_SENT = "hardcopy start\r\n";

TEST_P(WholeRun, RedirectedRunWritesExactBytesAndTheImage) {
  struct Case {
    size_t imageSize;
    size_t dotCount;
  };
  for (const Case& c : {Case{1, 1}, Case{4000, 2}, Case{4001, 3}}) {
    SCOPED_TRACE(c.imageSize);
    std::filesystem::remove(tracePath());
    const RedirectedRun result = run("image=" + std::to_string(c.imageSize), "shot.bin\n");
    EXPECT_EQ(result.out, HEAD + "shot.bin\r\nTransferring " + dots(c.dotCount) +
                              "\r\nDone.\r\n\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(file("SHOT.BIN"), countingImage(c.imageSize));
    EXPECT_EQ(sentBytes(), QUERY_SENT + START_SENT);
    // One input for the format reply, then one a chunk: no third read for 4000.
    // A HiSLIP server takes each response from the instrument as a whole, and
    // a LAN instrument's link reads ahead in requests of up to 64 KiB.
    const bool whole = backend == Backend::HISLIP || backend == Backend::LAN;
    const int inputs = whole ? 2 : 1 + static_cast<int>(c.dotCount);
    EXPECT_EQ(talkAddressings(), inputs);
    std::filesystem::remove(path("SHOT.BIN"));
  }
}

// A time-out of more seconds than any clock counts is a very long wait, not
// one that has already passed.
TEST_P(WholeRun, ATimeOutBeyondAnyClockWaitsAsLongAsItCan) {
  const RedirectedRun result = run("image=4000", "x.bin\n", "99999999999999999999");
  EXPECT_EQ(result.out, HEAD + "x.bin\r\nTransferring ..\r\nDone.\r\n\r\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(file("X.BIN") == countingImage(4000));
}

TEST_P(WholeRunOnBus, TheTraceShowsTheBusSetUpAndTheAddressing) {
  run("image=10", "x\r\n");
  const std::vector<std::string> lines = trace();
  const std::vector<std::string> setUp = {"IFC", "REN 1", "ATN 14", "ATN 3F", "ATN 5E", "ATN 21"};
  ASSERT_GE(lines.size(), setUp.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), setUp);
  int commandEnds = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] == "OUT 0A EOI") {
      EXPECT_EQ(lines[i - 1], "OUT 0D");
      EXPECT_EQ(lines[i + 1], "ATN 3F");
      ++commandEnds;
    }
  }
  EXPECT_EQ(commandEnds, 2);
  EXPECT_EQ(lines.back(), "IN 09 EOI");
}

TEST_F(WholeRunAtTerminal, DefaultImageIsABmpPicture) {
  const RedirectedRun result = runRedirected(
      {QVX_BINARY, {}, {"QVX_INTERFACE=sim", "PATH=/usr/bin:/bin"}, directory}, "screen.bmp\n");
  EXPECT_EQ(result.exitCode, 0);
  const std::string image = file("SCREEN.BMP");
  ASSERT_GT(image.size(), 54u);
  EXPECT_EQ(image.substr(0, 2), "BM");
  const auto declared = static_cast<uint32_t>(static_cast<unsigned char>(image[2]) |
                                              static_cast<unsigned char>(image[3]) << 8 |
                                              static_cast<unsigned char>(image[4]) << 16 |
                                              static_cast<unsigned char>(image[5]) << 24);
  EXPECT_EQ(declared, image.size());
}

TEST_P(WholeRun, QuitAnswersTouchNoFileAndStartNothing) {
  for (const std::string typed : {"q\n", "Q\n", "\n", "   \n", "q\r\n"}) {
    SCOPED_TRACE(typed);
    std::filesystem::remove(tracePath());
    const RedirectedRun result = run("image=10", typed);
    const std::string line = typed.substr(0, typed.find_first_of("\r\n"));
    EXPECT_EQ(result.out, HEAD + line + "\r\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(sentBytes(), QUERY_SENT);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 1);
}

TEST_P(WholeRun, ALongFormatReplyShowsEightyBytesAndTheTransferGoesOn) {
  const std::string format(100, 'F');
  const RedirectedRun result = run("image=3000,format=" + format, "x\n");
  const std::string shown = "Current hardcopy format in QVX : " + std::string(80, 'F');
  // 113 bytes: redirected output does not wrap inside an item.
  EXPECT_NE(result.out.find("\r\n" + shown + "\r\n" + PROMPT), std::string::npos) << result.out;
  EXPECT_EQ(file("X"), countingImage(3000));
}

TEST_P(WholeRun, AnExistingFileIsReplaced) {
  std::ofstream(path("OLD.BIN")) << std::string(9000, 'o');
  run("image=100", "old.bin\n");
  EXPECT_EQ(file("OLD.BIN"), countingImage(100));
}

std::string busReport(const std::string& code, const std::string& text) {
  std::string padded = text;
  padded.resize(64, ' ');
  return "HP-IB error # " + code + "  detected on line # 99 \r\nError: " + padded +
         "\r\n\r\n\r\nSTOP in line 99 of module CPY-QVX  at address ";
}

std::string generalReport(int number) {
  return "BASIC error # " + std::to_string(number) +
         " occurred on line # 99 \r\n\r\n\r\nSTOP in line 99 of module CPY-QVX  at address ";
}

TEST_P(WholeRunOnBus, BusFaultsStopWithTheirReport) {
  struct Case {
    std::string options;
    std::string expectedStart;
  };
  const std::string setUpOnly = "\r\n" + BANNER + "\r\n";
  const Case cases[] = {
      {"fault=absent", setUpOnly + busReport("100002", "HPIB: Invalid select code or device address.")},
      {"fault=not-controller", setUpOnly + busReport("100005", "HPIB: HP-IB must be controller.")},
      {"fault=no-instrument", setUpOnly + busReport("100004", "HPIB: Timeout.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const RedirectedRun result = run(c.options, "x\n", "0.2");
    EXPECT_EQ(result.out.substr(0, c.expectedStart.size()), c.expectedStart) << result.out;
    EXPECT_EQ(result.out.size(), c.expectedStart.size() + 11);  // the address, CR LF
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(exists("X"));
  }
}

TEST_P(WholeRun, AStalledImageKeepsTheCompleteChunksAndReportsAfterTheDots) {
  const RedirectedRun result = run("image=9000,stall=5000", "x\n", "0.2");
  EXPECT_EQ(file("X"), countingImage(4000));
  // The report continues the row of dots while its items fit.
  const std::string expected = "Transferring ..HP-IB error # 100004  detected on line # 99 \r\nError: ";
  EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
  EXPECT_EQ(result.exitCode, 0);
}

TEST_P(WholeRun, FileFailuresStopAtTheirStep) {
  std::ofstream(path("RO.BIN")) << "keep";
  ASSERT_EQ(chmod(path("RO.BIN").c_str(), 0444), 0);
  const RedirectedRun readOnly = run("image=10", "ro.bin\n");
  EXPECT_EQ(readOnly.out.substr(HEAD.size() + 8, generalReport(75).size()), generalReport(75));
  EXPECT_EQ(file("RO.BIN"), "keep");
  EXPECT_EQ(sentBytes(), QUERY_SENT);  // stopped before "hardcopy start"

  std::filesystem::remove(tracePath());
  const RedirectedRun noDirectory = run("image=10", "nodir\\x.bin\n");
  EXPECT_NE(noDirectory.out.find("nodir\\x.bin\r\n" + generalReport(76)), std::string::npos)
      << noDirectory.out;
  // The open comes after the start.
  EXPECT_EQ(sentBytesOnce(QUERY_SENT + START_SENT), QUERY_SENT + START_SENT);
}

TEST_P(WholeRun, ADiskThatFillsUpKeepsTheBytesItTook) {
  const ChildProgram limited = runBy(program("image=9000"), "/usr/bin/prlimit", {"--fsize=5000"});
  const RedirectedRun result = runRedirected(limited, "x\n");
  EXPECT_NE(result.out.find("Transferring .." + generalReport(61)), std::string::npos) << result.out;
  EXPECT_EQ(file("X"), countingImage(5000));
  EXPECT_EQ(result.exitCode, 0);
}

TEST_P(WholeRun, AReadOnlyFileSystemRefusesTheFile) {
  // The program runs in a mount namespace of its own, on whose "ro" folder a
  // read-only file system is mounted: nothing is left mounted afterwards.
  if (std::system("unshare -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "cannot make a mount namespace here";
  }
  std::filesystem::create_directory(path("ro"));
  const ChildProgram readOnly =
      runBy(program("image=10"), "/usr/bin/unshare",
            {"-m", "sh", "-c", "mount -t tmpfs -o ro,size=64k tmpfs ro && exec \"$0\" \"$@\""});
  const RedirectedRun result = runRedirected(readOnly, "ro\\x\n");
  EXPECT_NE(result.out.find("ro\\x\r\n" + generalReport(70)), std::string::npos) << result.out;
  EXPECT_EQ(sentBytesOnce(QUERY_SENT + START_SENT), QUERY_SENT + START_SENT);
  EXPECT_FALSE(exists("ro/X"));
}

// At the terminal.

ChildProgram atTerminal(const WholeRunBase& test, const std::string& options, const std::string& timeout) {
  ChildProgram terminalRun = test.program(options, timeout);
  terminalRun.env.push_back("TERM=xterm");
  return terminalRun;
}

TEST_F(WholeRunAtTerminal, AtTheTerminalTheDotsWrapAtTheEightiethColumn) {
  PtySession session(atTerminal(*this, "image=136000", "2"));
  ASSERT_TRUE(session.waitForText("? ")) << session.screenText();
  session.type("big.bin\r");
  ASSERT_TRUE(session.waitForExit()) << session.screenText();
  std::string screen = session.screenText();
  const std::string firstRow = "Transferring " + dots(67);
  EXPECT_NE(screen.find(firstRow + "\n.\nDone.\n"), std::string::npos) << screen;
  // A reply ending in a line feed leaves an empty row under it.
  EXPECT_NE(screen.find("Current hardcopy format in QVX : BMP\n\nFilename"), std::string::npos) << screen;
  EXPECT_EQ(file("BIG.BIN"), countingImage(136000));
  EXPECT_EQ(session.exitCode(), 0);
}

// A UTF-8 terminal: a character with a picture is that one byte, one
// column on the screen, and its UTF-8 again in the host's file name; one
// without a picture rings the bell and types nothing.
TEST_F(WholeRunAtTerminal, TypedCharactersAboveAsciiAreTheirPicturesBytes) {
  PtySession session(atTerminal(*this, "image=5000", "2"));
  ASSERT_TRUE(session.waitForText("? ")) << session.screenText();
  const int bellsBefore = session.bells();
  session.type("\xc3\xa9\xe2\x82\xac.bmp");
  ASSERT_TRUE(session.waitForText("? \xc3\xa9.bmp")) << session.screenText();
  // "? " and five characters after the prompt, the cursor after them.
  EXPECT_EQ(session.cursor().column, static_cast<int>(PROMPT.size()) + 8);
  EXPECT_EQ(session.bells(), bellsBefore + 1);
  session.type("\r");
  ASSERT_TRUE(session.waitForExit()) << session.screenText();
  EXPECT_EQ(file("\xc3\xa9.BMP"), countingImage(5000));
}

// Piped, the same characters are the same bytes: ünï.bmp is üNï.BMP.
TEST_F(WholeRunAtTerminal, RedirectedUtf8CharactersAreTheirPicturesBytesToo) {
  const RedirectedRun result = runRedirected(
      {QVX_BINARY, {}, {"QVX_INTERFACE=sim:image=5000", "PATH=/usr/bin:/bin"}, directory},
      "\xc3\xbcn\xc3\xaf.bmp\n");
  EXPECT_NE(result.out.find("Done."), std::string::npos) << result.out;
  EXPECT_TRUE(file("\xc3\xbcN\xc3\xaf.BMP") == countingImage(5000)) << "no such file, or other bytes";
}

struct StalledBreak {
  Backend backend;
  bool fromKeyboard;
  int signalNumber;
  bool endPrompt;
};

// Behind the library, the read that the break meets is a blocking call;
// HiSLIP: a break ends the client's own wait on its channels; usbtmc: a
// break ends the read that waits on the driver.
const StalledBreak STALLED_BREAKS[] = {
    {Backend::SIM, true, 0, true},         {Backend::SIM, false, SIGINT, true},
    {Backend::SIM, false, SIGTERM, false}, {Backend::SIM, false, SIGHUP, false},
    {Backend::GPIB, false, SIGINT, true},  {Backend::GPIB, false, SIGTERM, false},
    {Backend::HISLIP, true, 0, true},      {Backend::HISLIP, false, SIGINT, true},
    {Backend::HISLIP, false, SIGTERM, false}, {Backend::HISLIP, false, SIGHUP, false},
    {Backend::USBTMC, true, 0, true},      {Backend::USBTMC, false, SIGTERM, false},
};

struct StalledRunAtTerminal : WholeRunBase, ::testing::WithParamInterface<StalledBreak> {};

INSTANTIATE_TEST_SUITE_P(Each, StalledRunAtTerminal, ::testing::ValuesIn(STALLED_BREAKS),
                         [](const auto& row) {
                           const StalledBreak& c = row.param;
                           return std::string(backendName(c.backend)) + "_" +
                                  (c.fromKeyboard ? std::string("CtrlC")
                                                  : std::string("SIG") + sigabbrev_np(c.signalNumber));
                         });

TEST_P(StalledRunAtTerminal, ABreakInAStalledTransferKeepsTheChunksReceived) {
  const StalledBreak& c = GetParam();
  backend = c.backend;
  PtySession session(atTerminal(*this, "image=9000,stall=5000", "0"));
  ASSERT_TRUE(session.waitForText("? ")) << session.screenText();
  session.type("x\r");
  ASSERT_TRUE(session.waitForText("Transferring ..")) << session.screenText();
  if (c.fromKeyboard) {
    session.type("\x03");
  } else {
    session.sendSignal(c.signalNumber);
  }
  ASSERT_TRUE(session.waitForText("Transferring ..*Break*")) << session.screenText();
  if (c.endPrompt) {
    ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
    ASSERT_TRUE(session.typeUntilExit(" "));
  }
  ASSERT_TRUE(session.waitForExit()) << session.screenText();
  EXPECT_EQ(session.exitCode(), 0);
  EXPECT_EQ(file("X"), countingImage(4000));
  EXPECT_TRUE(session.cursor().visible);
  EXPECT_EQ(session.modes().c_lflag, session.modesAtStart().c_lflag);
  EXPECT_EQ(session.screenText().find("Hit any key") != std::string::npos, c.endPrompt);
}


// Behind the stand-in linux-gpib library, configured as gpib.conf would
// configure a real board.
struct GpibWholeRun : WholeRunBase {
  void SetUp() override { backend = Backend::GPIB; }

  // How many data bytes went out with EOI.
  int endsSent() const {
    int count = 0;
    for (const std::string& line : trace())
      if (line.rfind("OUT ", 0) == 0 && line.size() > 6) ++count;
    return count;
  }
};

TEST_F(GpibWholeRun, TheBoardsEndOfStringSettingsChangeNothing) {
  // With set-xeos the library cuts every write at the end-of-string byte
  // and, on a block that starts with it, loops for ever: the bound ends it.
  for (const std::string settings :
       {"set-xeos=yes,eos=10", "set-xeos=yes,eos=13",
        "set-reos=yes,set-xeos=yes,set-bin=yes,eos=10", "set-reos=yes,eos=138",
        "set-reos=yes,set-bin=yes,eos=1"}) {
    SCOPED_TRACE(settings);
    std::filesystem::remove(tracePath());
    std::filesystem::remove(path("X"));
    const RedirectedRun result =
        runRedirected(program("image=300," + settings), "x\n", std::chrono::seconds(5));
    EXPECT_EQ(result.out, HEAD + "x\r\nTransferring .\r\nDone.\r\n\r\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(file("X"), countingImage(300));
    EXPECT_EQ(sentBytes(), QUERY_SENT + START_SENT);
    EXPECT_EQ(endsSent(), 2) << "EOI on the last byte of each message only";
  }
}

TEST_F(GpibWholeRun, AWaitEndsWithinAQuarterSecondOfTheTimeOut) {
  // The library has steps of 1 and 3 s around 2 s; the run must not take
  // the longer one. The margin is for a busy machine.
  const auto start = std::chrono::steady_clock::now();
  const RedirectedRun result = run("image=9000,stall=5000", "x\n", "2");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(result.out.find("Transferring ..HP-IB error # 100004"), std::string::npos)
      << result.out;
  EXPECT_EQ(file("X"), countingImage(4000));
  EXPECT_GE(took.count(), 2.0);
  EXPECT_LE(took.count(), 2.0 + WAIT_PROMISE_SECONDS + 0.4);
}

// A bus on which nothing listens is said at once, as the board says it:
// no wait ran out, and the instrument is not at its address, which the
// hint names as the setting gives it.
TEST_F(GpibWholeRun, ABusWithoutListenersIsSaidWithTheInstrumentsAddress) {
  struct Case {
    const char* setting;
    const char* address;
  };
  const Case cases[] = {{"gpib:0", "primary address 1"}, {"gpib0::5::instr", "primary address 5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ChildProgram named = program("fault=no-instrument", "2");
    for (std::string& variable : named.env)
      if (variable == "QVX_INTERFACE=gpib:0") variable = std::string("QVX_INTERFACE=") + c.setting;
    const RedirectedRun result = runRedirected(named, "x\n");
    EXPECT_NE(result.out.find("HP-IB error # 100004"), std::string::npos) << result.out;
    EXPECT_EQ(result.err,
              std::string("cpy-qvx: HP-IB error 100004: nothing listens on the bus while waiting "
                          "for the interface to clear the bus with DCL (QVX_INTERFACE=") +
                  c.setting +
                  "): no device listens on linux-gpib board 0 (iberr 2, no listeners), so the "
                  "instrument at " + c.address +
                  " is not there; check that the instrument is switched on, connected to the "
                  "bus and set to that address\n");
  }
}

TEST_F(GpibWholeRun, ABoardThatCannotBeOpenedSaysWhyInWords) {
  struct Case {
    std::string options;
    std::string hint;
  };
  const Case cases[] = {
      {"driver=absent",
       "cannot open /dev/gpib0 (is the driver loaded and gpib_config run?), or choose another "
       "QVX_INTERFACE"},
      {"board=3",
       "board 0 is not configured in gpib.conf (iberr 4, invalid argument); add it there and run "
       "gpib_config --minor 0, or choose another QVX_INTERFACE"},
  };
  const std::string noInterface = "HPIB: Invalid select code or device address.";
  const std::string expectedStart = "\r\n" + BANNER + "\r\n" + busReport("100002", noInterface);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const RedirectedRun result = run(c.options, "x\n");
    EXPECT_EQ(result.out.substr(0, expectedStart.size()), expectedStart) << result.out;
    EXPECT_EQ(result.err, "cpy-qvx: HP-IB error 100002: QVX_INTERFACE=gpib:0: " + c.hint + "\n");
    EXPECT_EQ(result.exitCode, 0);
  }
}

}  // namespace

namespace {

TEST_F(WholeRunAtTerminal, AServerThatGoesAwayMidTransferEndsInABusReport) {
  backend = Backend::GATEWAY;
  PtySession session(atTerminal(*this, "image=400000,rate=40000", "2"));
  ASSERT_TRUE(session.waitForText("? ")) << session.screenText();
  session.type("x\r");
  ASSERT_TRUE(session.waitForText("Transferring ..")) << session.screenText();
  EXPECT_TRUE(server->stop());
  ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
  EXPECT_NE(session.screenText().find("HP-IB error # 10000"), std::string::npos) << session.screenText();
  ASSERT_TRUE(session.typeUntilExit(" "));
  EXPECT_EQ(session.exitCode(), 0);
  // Every chunk that was shown as a dot is in the file, and nothing else.
  const std::string screen = session.screenText();
  const size_t dotsStart = screen.find("Transferring ") + 13;
  const size_t dotCount = screen.find_first_not_of('.', dotsStart) - dotsStart;
  EXPECT_EQ(file("X"), countingImage(dotCount * 2000));
}

}  // namespace

namespace {

// The address in a VISA name is where the program's device 01 is reached:
// the bus bytes address 5, where nothing answers.
TEST_F(WholeRunAtTerminal, AVisaGpibNameAddressesTheInstrumentAtItsAddress) {
  backend = Backend::GPIB;
  ChildProgram visa = program("", "0.2");
  for (std::string& variable : visa.env)
    if (variable == "QVX_INTERFACE=gpib:0") variable = "QVX_INTERFACE=gpib0::5::instr";
  const RedirectedRun result = runRedirected(visa, "x\n");
  EXPECT_NE(result.out.find("HP-IB error # 100004"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("(the instrument at primary address 5 through "
                            "QVX_INTERFACE=gpib0::5::instr)"),
            std::string::npos)
      << result.err;
  const std::vector<std::string> lines = trace();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ATN 25"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "ATN 21"), lines.end());
}

}  // namespace
