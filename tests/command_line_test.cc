// --help and --version through the real programs, cpy-qvx and
// qvx-sim-server: what they print, that they leave the bus and the terminal
// alone, that other arguments change nothing, and that an output that takes
// nothing is a failure, never a silent end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bus/backend_table.h"
#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"

namespace {

struct CommandLine : ::testing::Test {
  ScratchDirectory scratch;
  const std::string trace = scratch.path + "/bus.trace";

  ChildProgram program(std::vector<std::string> args) const {
    return {QVX_BINARY, std::move(args),
            {"QVX_INTERFACE=sim:trace=" + trace, "PATH=/usr/bin:/bin"}, scratch.path};
  }
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST_F(CommandLine, HelpAndVersionAnswerAndTouchNoBus) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  const Case cases[] = {
      {{"--help"}, "Usage: cpy-qvx [FILE]"},
      {{"-h"}, "Usage: cpy-qvx [FILE]"},
      {{"--version"}, "cpy-qvx 1.0"},
      // The first of them is answered, wherever it stands, a file name too.
      {{"shot.bmp", "--version", "--help"}, "cpy-qvx 1.0"},
      {{"-x", "-h", "--version"}, "Usage: cpy-qvx [FILE]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RedirectedRun run = runRedirected(program(c.args), "shot.bmp\n");
    EXPECT_EQ(firstLine(run.out), c.firstLine);
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(trace));
  }
  EXPECT_EQ(runRedirected(program({"--version"}), "").out, "cpy-qvx 1.0\n");
}

// The usage is written by hand; every back end in the table must be in it
// (and from there in the manual page, which its own test checks).
TEST_F(CommandLine, HelpNamesEveryBackEndOfTheTable) {
  const std::string help = runRedirected(program({"--help"}), "").out;
  for (const BusBackendRow& row : busBackendTable())
    EXPECT_NE(help.find("    " + std::string(row.written) + "\n"), std::string::npos) << row.written;
}

TEST_F(CommandLine, AtTheTerminalOnlyTheTextIsWritten) {
  PtySession session(program({"--help"}));
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(session.exitCode(), 0);
  // No cursor-position query, no scroll region, no mode: nothing but text.
  EXPECT_EQ(session.received().find('\x1b'), std::string::npos);
  EXPECT_EQ(session.received().substr(0, 6), "Usage:");
}

TEST_F(CommandLine, OtherArgumentsAreIgnored) {
  const RedirectedRun run = runRedirected(program({"--helps", "-x"}), "q\n");
  EXPECT_EQ(run.out.substr(0, 2 + 68), "\r\nUtility for transferring hardcopy images from QVX to PC, version 1.0");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(trace));
}

// Standard output full, a pipe whose reader has gone, a file-size limit:
// neither SIGPIPE nor SIGXFSZ may end the program before it says so.
TEST_F(CommandLine, AnOutputThatTakesNothingIsAFailure) {
  struct Where {
    const char* what;
    std::string redirection;  // for the shell that starts the program
    bool readerGone;
    std::string reason;
  };
  const Where wheres[] = {
      {"/dev/full", "exec >/dev/full", false, "No space left on device"},
      {"a closed pipe", "", true, "Broken pipe"},
      {"ulimit -f 0", "ulimit -f 0; exec >" + scratch.path + "/out", false, "File too large"},
  };
  const std::pair<std::string, std::string> programs[] = {{QVX_BINARY, "cpy-qvx"},
                                                          {QVX_SIM_SERVER, "qvx-sim-server"}};
  for (const Where& where : wheres) {
    for (const auto& [path, name] : programs) {
      for (const char* argument : {"--help", "--version"}) {
        SCOPED_TRACE(name + " " + argument + " into " + where.what);
        RunHazards hazards;
        hazards.stdoutReaderGone = where.readerGone;
        const RedirectedRun run = runRedirected(
            {"/bin/sh", {"-c", where.redirection + "\nexec \"$0\" \"$1\"", path, argument}}, "",
            hazards);
        EXPECT_EQ(run.err, name + ": cannot write to standard output: " + where.reason + "\n");
        EXPECT_EQ(run.exitCode, 1);
      }
    }
  }
}

TEST_F(CommandLine, TheServerAnswersHelpAndVersionOnStandardOutput) {
  const RedirectedRun help = runRedirected({QVX_SIM_SERVER, {"-h"}}, "");
  EXPECT_EQ(firstLine(help.out),
            "Usage: qvx-sim-server [--listen ADDRESS] [--vxi11-port N] [--hislip-port N]");
  EXPECT_EQ(help.exitCode, 0);
  const RedirectedRun version = runRedirected({QVX_SIM_SERVER, {"--no-portmap", "--version"}}, "");
  EXPECT_EQ(version.out, "qvx-sim-server 1.0\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.exitCode, 0);
}

}  // namespace
