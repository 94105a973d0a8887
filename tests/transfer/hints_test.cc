// The hint lines on standard error: one for every report, in words, and
// at the terminal written below the screen once the terminal is given back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/child_process.h"
#include "harness/server_process.h"
#include "harness/wait_until.h"
#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "support/host_files.h"

namespace {

struct HintRun {
  const char* what;
  std::string interface;
  std::string typed;
  std::vector<std::string> hint;  // parts of the one line, in order; @D is the working directory
  int signalNumber = 0;           // sent once "Transferring .." shows
  std::string fileLimit;          // a file-size limit in bytes, through prlimit
  std::string timeout = "0.2";    // QVX_TIMEOUT
  std::string directory;          // where it runs, below the scratch directory; "" there
};

void PrintTo(const HintRun& run, std::ostream* out) { *out << run.what; }

std::string withDirectory(std::string text, const std::string& directory) {
  for (size_t at = text.find("@D"); at != std::string::npos; at = text.find("@D", at + 1))
    text.replace(at, 2, directory);
  return text;
}

ChildProgram hintProgram(const HintRun& c, const std::string& directory) {
  ChildProgram program{QVX_BINARY,
                       {},
                       {"QVX_INTERFACE=" + c.interface, "QVX_TIMEOUT=" + c.timeout, "TERM=xterm"},
                       directory};
  if (c.fileLimit.empty()) return program;
  program.args = {"--fsize=" + c.fileLimit, program.path};
  program.path = "/usr/bin/prlimit";
  return program;
}

const HintRun REPORTS[] = {
    {"a setting that cannot be used", "vxi11:/bad", "x\n",
     {"cpy-qvx: HP-IB error 100002: QVX_INTERFACE=vxi11:/bad"}},
    {"no interface", "sim:fault=absent", "x\n",
     {"cpy-qvx: HP-IB error 100002: the interface could not be reached while waiting for the interface to reset the bus",
      "(QVX_INTERFACE=sim:fault=absent); check QVX_INTERFACE and that the interface is connected\n"}},
    {"not system controller", "sim:fault=not-controller", "x\n",
     {"cpy-qvx: HP-IB error 100005: ", "not the bus's system controller", "gpib.conf"}},
    {"no instrument", "sim:fault=no-instrument", "x\n",
     {"cpy-qvx: HP-IB error 100004: no answer within 0.2 s while waiting for the interface to "
      "clear the bus with DCL",
      "(QVX_INTERFACE=sim:fault=no-instrument)", "no instrument at primary address 1"}},
    // The bytes that the failed input stored count among those that came;
    // the file keeps only the whole chunks before it.
    {"an image that stops", "sim:image=9000,stall=5000", "x\n",
     {"cpy-qvx: HP-IB error 100004: the instrument stopped sending after 5000 bytes of the image: "
      "no more came within 0.2 s while waiting for a chunk of the image after its first 4000 bytes",
      "; 4000 bytes of the image were kept in @D/X\n"}},
    {"an image that stops inside its first chunk", "sim:image=9000,stall=1000", "x\n",
     {"cpy-qvx: HP-IB error 100004: the instrument stopped sending after 1000 bytes of the image: "
      "no more came within 0.2 s while waiting for the first chunk of the image",
      "check the instrument (a hardcopy", "; 0 bytes of the image were kept in @D/X\n"}},
    {"an image that stops after a whole chunk", "sim:image=9000,stall=4000", "x\n",
     {"cpy-qvx: HP-IB error 100004: the instrument stopped sending after 4000 bytes of the image: "
      "no more came within 0.2 s while waiting for a chunk of the image after its first 4000 bytes",
      "; 4000 bytes of the image were kept in @D/X\n"}},
    {"a read-only file", "sim:image=10", "ro.bin\n",
     {"cpy-qvx: BASIC error 75: ", "@D/RO.BIN): it cannot be replaced: it is read-only (mode 0444", "make it writable"}},
    {"a missing directory", "sim:image=10", "nodir\\x.bin\n",
     {"cpy-qvx: BASIC error 76: ", "\\NODIR (@D/NODIR) does not exist", "create the directory"}},
    {"a forbidden character", "sim:image=10", "x;y\n",
     {"cpy-qvx: BASIC error 64: the name \"x;y\": the character ';' cannot be in a DOS name"}},
    {"a second dot", "sim:image=10", "a.b.c\n", {"cpy-qvx: BASIC error 64: ", "its component \"A.B.C\""}},
    {"another drive", "sim:image=10", "d:x\n", {"cpy-qvx: BASIC error 68: ", "there is no drive 'D'", "use drive C:"}},
    {"a disk that fills up", "sim:image=9000", "x\n",
     {"cpy-qvx: BASIC error 61: ", "\\X: writing failed (File too large)", "free some room",
      "; 5000 bytes of the image were kept in @D/X\n"},
     0, "5000"},
    {"the end of redirected input", "sim:image=10", "x", {"cpy-qvx: BASIC error 62: ", "end of redirected input"}},
    {"a break", "sim:image=9000,stall=5000", "x\n",
     {"cpy-qvx: *Break*: a break (Ctrl-C or SIGINT) ended the run: 4000 bytes of the image were kept in @D/X"},
     SIGINT, "", "0"},
    {"a termination", "sim:image=9000,stall=5000", "x\n",
     {"cpy-qvx: *Break*: SIGTERM ended the run: 4000 bytes of the image were kept in @D/X"}, SIGTERM, "",
     "0"},
    {"an image that stops in place of an earlier file", "sim:image=9000,stall=5000", "old.bin\n",
     {"cpy-qvx: HP-IB error 100004: the instrument stopped sending after 5000 bytes of the image",
      "; 4000 bytes of the image were kept in @D/OLD.BIN, in place of the file of 7 bytes that was "
      "there before\n"}},
    {"a break in place of the run's own trace", "sim:image=9000,stall=5000,trace=TRACE.BIN",
     "trace.bin\n",
     {"cpy-qvx: *Break*: a break (Ctrl-C or SIGINT) ended the run: 4000 bytes of the image were "
      "kept in @D/TRACE.BIN, in place of the file of ", " bytes that this same run was writing to;"},
     SIGINT, "", "0"},
    // What the user needs to hear: the one signal that came, a file name
    // for a directory, a setting made empty, the directory that has no
    // DOS name.
    {"a hang-up", "sim:image=9000,stall=5000", "x\n",
     {"cpy-qvx: *Break*: SIGHUP ended the run: 4000 bytes of the image were kept in @D/X"}, SIGHUP, "",
     "0"},
    {"the working directory as the file", "sim:image=10", ".\n",
     {"cpy-qvx: BASIC error 75: ", "(host file @D): it is a directory; give a file name\n"}},
    {"a directory as the file", "sim:image=10", "sub\n",
     {"cpy-qvx: BASIC error 75: ", "\\SUB (host file @D/SUB): it is a directory; give a file name\n"}},
    {"an empty setting", "", "x\n",
     {"cpy-qvx: HP-IB error 100002: QVX_INTERFACE is set but empty, so the default gpib:0 was tried: "}},
    {"a working directory without a DOS name", "sim:image=10", "x\n",
     {"cpy-qvx: BASIC error 68: the name \"x\": the working directory @D/a\\b cannot be named as a DOS "
      "path: a \"\\\" in its name would separate names; "},
     0, "", "0.2", "a\\b"},
};

// Redirected, each report has exactly one line on standard error, and it
// says what happened.
TEST(Hints, EveryReportGetsOneHintLine) {
  for (const HintRun& c : REPORTS) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    std::ofstream(scratch.path + "/RO.BIN") << "keep";
    chmod((scratch.path + "/RO.BIN").c_str(), 0444);
    std::ofstream(scratch.path + "/OLD.BIN") << "earlier";
    std::filesystem::create_directory(scratch.path + "/SUB");
    const std::string directory = scratch.path + (c.directory.empty() ? "" : "/" + c.directory);
    std::filesystem::create_directories(directory);
    RunHazards hazards;
    hazards.signalNumber = c.signalNumber;
    hazards.signalAfter = "Transferring ..";
    const RedirectedRun run = runRedirected(hintProgram(c, directory), c.typed, hazards);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.err.starts_with("cpy-qvx: ")) << run.err;
    size_t at = 0;
    for (const std::string& part : c.hint) {
      const size_t found = run.err.find(withDirectory(part, scratch.path), at);
      EXPECT_NE(found, std::string::npos) << part << "\n" << run.err;
      at = found == std::string::npos ? at : found;
    }
  }
}

// The bytes are said to be kept in the file's path only while it names the
// file written: a path removed or replaced while the copy runs is said to
// be so. The copy stalls; the path is changed, then a break ends the run.
TEST(Hints, TheBytesAreKeptInThePathOnlyWhileItNamesTheFileWritten) {
  struct Change {
    const char* what;
    const char* typed;
    void (*act)(const std::string& directory);
    std::string hint;
  };
  const Change changes[] = {
      {"removed", "x\n", [](const std::string& d) { std::filesystem::remove(d + "/X"); },
       "@D/X, but the file was removed while"},
      {"replaced by another file", "x\n",
       [](const std::string& d) {
         std::ofstream(d + "/OTHER") << "other";
         std::filesystem::rename(d + "/OTHER", d + "/X");
       },
       "@D/X, but the file was replaced by another while"},
      {"replaced by a symbolic link", "x\n",
       [](const std::string& d) {
         std::filesystem::remove(d + "/X");
         std::filesystem::create_symlink("OTHER", d + "/X");
       },
       "@D/X, but the file was replaced by a symbolic link while"},
      {"its directory removed", "sub\\x\n",
       [](const std::string& d) { std::filesystem::remove_all(d + "/SUB"); },
       "@D/SUB/X, but its directory was removed or replaced while"},
      {"its directory moved away, another made in its place", "sub\\x\n",
       [](const std::string& d) {
         std::filesystem::rename(d + "/SUB", d + "/AWAY");
         std::filesystem::create_directory(d + "/SUB");
       },
       "@D/SUB/X, but its directory was removed or replaced while"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    std::filesystem::create_directory(scratch.path + "/SUB");
    const HintRun run{c.what, "sim:image=9000,stall=5000", c.typed, {}, 0, "", "30"};
    RunHazards hazards;
    hazards.signalNumber = SIGINT;
    hazards.signalAfter = "Transferring ..";
    hazards.actAfter = [&] { c.act(scratch.path); };
    const RedirectedRun ended = runRedirected(hintProgram(run, scratch.path), c.typed, hazards);
    EXPECT_EQ(ended.err, "cpy-qvx: *Break*: a break (Ctrl-C or SIGINT) ended the run: 4000 bytes "
                         "of the image were written to " +
                             withDirectory(c.hint, scratch.path) +
                             " the copy ran, so they are not there; run again for the whole "
                             "image\n");
  }
}

// At the terminal: the screen as it ends, typing a key at the end prompt.
struct FinalScreen {
  std::vector<std::string> rows;  // as shown, trailing blanks and all
  int cursorRow = 0;
  std::string onPipe;             // standard error when it was a pipe
  std::string received;           // every byte the terminal got
};

FinalScreen runAtTerminal(const HintRun& c, const std::string& directory, bool stderrOnTerminal) {
  PtySession session(hintProgram(c, directory), {.stderrToTerminal = stderrOnTerminal});
  FinalScreen screen;
  const auto shows = [&](const char* text) { return session.screenText().find(text) != std::string::npos; };
  // A setting that cannot be used ends the run before the prompt.
  if (!session.waitUntil([&] { return shows("to quit ) : ?") || shows("Hit any key"); })) {
    ADD_FAILURE() << session.screenText();
    return screen;
  }
  if (!shows("Hit any key")) session.type(c.typed.substr(0, c.typed.size() - 1) + "\r");
  if (c.signalNumber != 0) {
    if (session.waitForText("Transferring ..")) session.sendSignal(c.signalNumber);
  } else if (session.waitForText("Hit any key to return to system")) {
    session.typeUntilExit(" ");
  }
  if (!session.waitForExit()) {
    ADD_FAILURE() << session.screenText();
    return screen;
  }
  for (int r = 1; r <= 25; ++r) screen.rows.push_back(session.row(r));
  screen.cursorRow = session.cursor().row;
  screen.onPipe = session.capturedStderr();
  screen.received = session.received();
  return screen;
}

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// An unusable setting, a time-out, a file error, and a termination that
// leaves the cursor after "*Break*".
struct HintsAtTheTerminal : ::testing::TestWithParam<HintRun> {};

INSTANTIATE_TEST_SUITE_P(Reports, HintsAtTheTerminal,
                         ::testing::Values(REPORTS[0], REPORTS[4], REPORTS[8], REPORTS[15]),
                         [](const ::testing::TestParamInfo<HintRun>& run) {
                           std::string name = run.param.what;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The report stays as it was without the hint, and the whole hint follows
// on the rows below it, written after the terminal was given back.
TEST_P(HintsAtTheTerminal, TheHintComesBelowTheScreenOnceItIsGivenBack) {
  const HintRun& c = GetParam();
  {
    ScratchDirectory scratch;
    const FinalScreen plain = runAtTerminal(c, scratch.path, false);
    std::filesystem::remove_all(scratch.path + "/X");
    const FinalScreen hinted = runAtTerminal(c, scratch.path, true);
    ASSERT_EQ(std::count(plain.onPipe.begin(), plain.onPipe.end(), '\n'), 1) << plain.onPipe;
    ASSERT_FALSE(hinted.rows.empty());
    EXPECT_EQ(hinted.onPipe, "");
    const std::string hint = plain.onPipe.substr(0, plain.onPipe.size() - 1);
    // Above the hint, the screen is the one without it; a report ends its
    // last line, a break leaves the cursor after "*Break*".
    const int hintRow = plain.rows[plain.cursorRow - 1].find_first_not_of(' ') == std::string::npos
                            ? plain.cursorRow
                            : plain.cursorRow + 1;
    for (int r = 1; r < hintRow; ++r) EXPECT_EQ(hinted.rows[r - 1], plain.rows[r - 1]) << r;
    std::string shown;
    for (int r = hintRow; r <= 25; ++r) shown += hinted.rows[r - 1];
    EXPECT_EQ(trimmed(shown), hint);
    EXPECT_LT(hinted.received.rfind('\x1b'), hinted.received.find("cpy-qvx: "));
  }
}

// The simulator has no wire to trace: one line says so and where its bus
// can be seen; a trace file that cannot be opened costs the run nothing but
// one line.
TEST(Hints, TheWireTraceIsNeitherOpenedForTheSimulatorNorMissedInSilence) {
  ScratchDirectory scratch;
  const std::string trace = scratch.path + "/wire.trace";
  const RedirectedRun sim = runRedirected(
      {QVX_BINARY, {}, {"QVX_INTERFACE=sim:image=10", "QVX_TRACE=" + trace}, scratch.path}, "x\n");
  EXPECT_NE(sim.err.find("QVX_TRACE=" + trace + ": the simulated bus has no wire to trace; "
                         "QVX_INTERFACE=sim:trace=PATH shows its bus"),
            std::string::npos)
      << sim.err;
  EXPECT_EQ(linesOf(sim.err).size(), 1u) << sim.err;
  EXPECT_NE(sim.out.find("Done."), std::string::npos) << sim.out;
  EXPECT_FALSE(std::filesystem::exists(trace));

  ServerProcess server({"--no-portmap", "image=10"});
  ASSERT_NE(server.port(), 0) << server.problem();
  const std::string setting = "vxi11://127.0.0.1:" + std::to_string(server.port()) + "/inst0";
  const RedirectedRun lan = runRedirected(
      {QVX_BINARY, {}, {"QVX_INTERFACE=" + setting, "QVX_TRACE=" + scratch.path}, scratch.path},
      "x\n");
  EXPECT_EQ(lan.err, "cpy-qvx: QVX_TRACE=" + scratch.path +
                         ": cannot append the wire trace there (Is a directory); the run goes on "
                         "without it\n");
  EXPECT_NE(lan.out.find("Done."), std::string::npos) << lan.out;
}

// Standard output into a pipe that is full when the STOP line is written,
// holding it up until SIGINT comes; what the test then reads of both
// outputs until the program ends.
struct BlockedAtStop {
  std::string err;
  int exitCode = -1;
};

BlockedAtStop breakWhileTheStopLineWaits(const ChildProgram& program, size_t bytesBeforeStop) {
  Pipe in = makePipe(false), out = makePipe(true), err = makePipe(true);
  fcntl(out.read, F_SETPIPE_SZ, 4096);
  const std::string room(4096 - bytesBeforeStop, 'y');
  EXPECT_EQ(write(out.write, room.data(), room.size()), static_cast<ssize_t>(room.size()));
  const pid_t pid = startChild(program, {in.read, out.write, err.write, -1});
  closeFd(in.read);
  closeFd(out.write);
  closeFd(err.write);
  EXPECT_EQ(write(in.write, "x\n", 2), 2);
  closeFd(in.write);
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  const bool blocked = waitUntil([&] {
    std::string at;
    std::getline(std::ifstream(wchan), at);
    return at.ends_with("pipe_write");  // pipe_write, or anon_pipe_write on newer kernels
  }, 10);
  EXPECT_TRUE(blocked) << "standard output never filled";
  kill(pid, SIGINT);
  BlockedAtStop seen;
  std::string drained;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((out.read >= 0 || err.read >= 0) && msUntil(deadline) > 0) {
    pollfd wanted[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    poll(wanted, 2, msUntil(deadline));
    if (!readAvailable(out.read, drained)) closeFd(out.read);
    if (!readAvailable(err.read, seen.err)) closeFd(err.read);
  }
  closeFd(out.read);
  closeFd(err.read);
  int status = 0;
  waitpid(pid, &status, 0);
  seen.exitCode = exitCodeOf(status);
  return seen;
}

// A break while the report's STOP line waits for standard output: the
// report keeps its own line, and the break has its line after it.
TEST(Hints, ABreakWhileTheReportIsWrittenKeepsTheReportsLine) {
  const HintRun c{"a stall", "sim:image=9000,stall=10", "x\n", {}};
  ScratchDirectory first;
  const std::string out = runRedirected(hintProgram(c, first.path), c.typed).out;
  const size_t stop = out.find("STOP");
  ASSERT_NE(stop, std::string::npos) << out;
  ScratchDirectory scratch;
  const BlockedAtStop run = breakWhileTheStopLineWaits(hintProgram(c, scratch.path), stop);
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> hints = linesOf(run.err);
  ASSERT_EQ(hints.size(), 2u) << run.err;
  const std::string kept = "0 bytes of the image were kept in " + scratch.path + "/X";
  EXPECT_TRUE(hints[0].starts_with("cpy-qvx: HP-IB error 100004: the instrument stopped sending "
                                   "after 10 bytes of the image"))
      << hints[0];
  EXPECT_TRUE(hints[0].ends_with("; " + kept)) << hints[0];
  EXPECT_EQ(hints[1], "cpy-qvx: *Break*: a break (Ctrl-C or SIGINT) ended the run: " + kept +
                          "; run again for the whole image");
}

}  // namespace
