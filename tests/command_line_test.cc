// The command lines of the real programs, cpy-qvx and qvx-sim-server:
// what --help and --version print, that they leave the bus and the
// terminal alone, that anything else is refused before the run, and that
// an output that takes nothing is a failure, never a silent end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bus/backend_table.h"
#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"
#include "support/unsafe_characters.h"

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
      {{"-h", "-x", "--version"}, "Usage: cpy-qvx [FILE]"},
      // Options are read before file names are counted, as GNU tools do.
      {{"shot.bmp", "other.bmp", "-h"}, "Usage: cpy-qvx [FILE]"},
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

// The usage names every back end of the table by its form, from the row
// (and from there the manual page must name it, which its own test checks).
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

// A typo never starts a run: an argument that looks like an option and is
// none, or a second file name, is named on one line of standard error with
// the usage, before the banner, the bus or the terminal.
TEST_F(CommandLine, AnythingElseIsRefusedBeforeTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const Case cases[] = {
      {{"--lis"}, "--lis"},
      {{"-v"}, "-v"},
      {{"--help=foo"}, "--help=foo"},
      {{"--helps", "-x"}, "--helps"},
      {{"a.bmp", "b.bmp"}, "b.bmp"},
      {{"-", "b.bmp"}, "b.bmp"},
      {{"--", "a.bmp", "-x.bmp"}, "-x.bmp"},
      // An unknown option before an answering one is refused.
      {{"a.bmp", "--bogus", "--help"}, "--bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RedirectedRun run = runRedirected(program(c.args), "q\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(run.err.rfind("cpy-qvx: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("'" + c.named + "'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: cpy-qvx [--] [FILE]"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(trace));
  }
}

// --list takes nothing beside it: the refusal comes before it looks
// anywhere, so no board is opened (the stand-in library's trace stays
// unwritten) and nothing is broadcast.
TEST_F(CommandLine, AnyArgumentBesideListIsRefusedBeforeItLooks) {
  const std::string gpibTrace = scratch.path + "/gpib.trace";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--list", "x"}, "x"},
      {{"x.bmp", "--list"}, "x.bmp"},
      {{"--list", "--list"}, "--list"},
      {{"--list", "--", "x"}, "--"},
      {{"--help", "--list"}, "--help"},
      {{"--version", "x.bmp", "--list"}, "--version"},
  };
  for (const auto& [args, named] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RedirectedRun run = runRedirected(
        {QVX_BINARY, args,
         {"QVX_GPIB_LIBRARY=" QVX_GPIB_STANDIN_LIBRARY, "QVX_GPIB_STANDIN=trace=" + gpibTrace},
         scratch.path},
        "");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "cpy-qvx: an argument '" + named +
                           "' beside --list, which takes none; usage: cpy-qvx [--] [FILE] | "
                           "cpy-qvx --list | cpy-qvx --help | -h | --version\n");
    EXPECT_FALSE(std::filesystem::exists(gpibTrace));
  }
}

// After "--" an argument is a file name whatever it begins with, and "-"
// alone is one too (it names no option in GNU tools either).
TEST_F(CommandLine, FileNamesThatBeginWithADash) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--", "-x.bmp"}, "-X.BMP"},
      {{"-"}, "-"},
  };
  for (const auto& [args, stored] : cases) {
    SCOPED_TRACE(stored);
    const RedirectedRun run = runRedirected(
        {QVX_BINARY, args, {"QVX_INTERFACE=sim:image=100", "PATH=/usr/bin:/bin"}, scratch.path},
        "");
    EXPECT_NE(run.out.find("Done."), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(std::filesystem::file_size(scratch.path + "/" + stored), 100u);
  }
}

TEST_F(CommandLine, TheServerNamesWhatItRefuses) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"-x"}, "-x"},
      {{"--no-portmap", "--vxi11-port", "abc"}, "abc"},
      {{"--hislip-port"}, "--hislip-port"},
      {{"image=1", "image=2"}, "image=2"},
  };
  for (const auto& [args, named] : cases) {
    SCOPED_TRACE(named);
    const RedirectedRun run = runRedirected({QVX_SIM_SERVER, args}, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(run.err.rfind("qvx-sim-server: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("'" + named + "'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: qvx-sim-server"), std::string::npos) << run.err;
  }
}

// Text from outside in the server's error lines (its arguments, a host
// name, a path) reaches the terminal with every control shown as "?".
TEST_F(CommandLine, TheServerShowsOutsideTextInItsErrorLinesAsQuestionMarks) {
  const std::string hostile = "\x1b[31m\a\u202E";
  const std::string shown = "?[31m??";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"--bo" + hostile + "gus"}, 2},
      {{"--no-portmap", "--listen", "no" + hostile + "host"}, 1},
      {{"image=" + hostile}, 2},
      {{"trace=" + scratch.path + "/no" + hostile + "/trace"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A name server that does not answer holds the refusal up for a
    // moment at most.
    const RedirectedRun run =
        runRedirected({QVX_SIM_SERVER, c.args, {"RES_OPTIONS=timeout:1 attempts:1"}}, "");
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(unsafeIn(run.err), "") << run.err;
    EXPECT_NE(run.err.find(shown), std::string::npos) << run.err;
  }
}

// A host name is taken where an address is: localhost is 127.0.0.1, where
// cpy-qvx reaches it.
TEST_F(CommandLine, TheServerListensOnAHostName) {
  ServerProcess server({"--no-portmap", "--listen", "localhost", "image=100"});
  ASSERT_NE(server.port(), 0) << server.problem();
  const RedirectedRun run = runRedirected(
      {QVX_BINARY, {"x.bmp"},
       {"QVX_INTERFACE=vxi11://127.0.0.1:" + std::to_string(server.port()) + "/inst0"},
       scratch.path},
      "");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(std::filesystem::file_size(scratch.path + "/X.BMP"), 100u);
  EXPECT_TRUE(server.stop());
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
