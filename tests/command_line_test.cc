// --help and --version through the real program: what they print, that they
// leave the bus and the terminal alone, and that other arguments change
// nothing.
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
      {{"--help"}, "Usage: cpy-qvx [--help | --version]"},
      {{"--version"}, "cpy-qvx 1.0"},
      // The first of the two is answered, wherever it stands.
      {{"extra", "--version", "--help"}, "cpy-qvx 1.0"},
      {{"-x", "--help", "--version"}, "Usage: cpy-qvx [--help | --version]"},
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
  const RedirectedRun run = runRedirected(program({"-h", "--helps", "version"}), "q\n");
  EXPECT_EQ(run.out.substr(0, 2 + 68), "\r\nUtility for transferring hardcopy images from QVX to PC, version 1.0");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(trace));
}

TEST_F(CommandLine, AnOutputThatTakesNothingIsAFailure) {
  for (const char* argument : {"--help", "--version"}) {
    SCOPED_TRACE(argument);
    const RedirectedRun run =
        runRedirected({"/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", QVX_BINARY, argument}}, "");
    EXPECT_EQ(run.err, "cpy-qvx: cannot write to standard output: No space left on device\n");
    EXPECT_EQ(run.exitCode, 1);
  }
}

}  // namespace
