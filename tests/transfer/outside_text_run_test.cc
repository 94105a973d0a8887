// Text from outside reaches the operator's terminal only with every
// control and bidirectional character shown as '?': a working directory
// that holds them (the hint's host path, redirected and at the terminal),
// and a HiSLIP server's FatalError and Error text (the hint, and the wire
// trace, where they are bytes as \xHH).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backends/hislip/hislip_fixture.h"
#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "support/host_files.h"
#include "support/unsafe_characters.h"

namespace {

using namespace hisliptest;

// A directory named by all of a group: bytes 1 to 31 (a name holds no NUL),
// DEL, 0x80 to 0x9F raw and in UTF-8, the bidirectional controls.
struct OddDirectory {
  ScratchDirectory scratch;
  std::string path;
  std::string shown;  // its path as the hint must show it
  explicit OddDirectory(const UnsafeGroup& group)
      : path(scratch.path + "/" + joined(group.characters)),
        shown(scratch.path + "/" + std::string(group.characters.size(), '?')) {
    std::filesystem::create_directory(path);
  }
};

ChildProgram runIn(const std::string& directory) {
  return {QVX_BINARY, {}, {"QVX_INTERFACE=sim:image=10", "TERM=xterm"}, directory};
}

constexpr const char* TYPED = "nodir\\x.bin";

TEST(OutsideTextInHints, AWorkingDirectoryOfControlsIsShownAsQuestionMarks) {
  for (const UnsafeGroup& group : unsafeGroups(1)) {
    SCOPED_TRACE(group.what);
    OddDirectory odd(group);
    const RedirectedRun run = runRedirected(runIn(odd.path), std::string(TYPED) + "\n");
    EXPECT_NE(run.err.find("(" + odd.shown + "/NODIR) does not exist"), std::string::npos)
        << run.err;
    EXPECT_EQ(unsafeIn(run.err), "") << run.err;
    EXPECT_EQ(unsafeIn(run.out, "\r\n"), "") << run.out;
  }
}

// At the terminal the hint comes after the screen is given back: from
// there on the terminal gets nothing but the hint's text and line end.
TEST(OutsideTextInHints, AtTheTerminalTooTheyAreShownAsQuestionMarks) {
  for (const UnsafeGroup& group : unsafeGroups(1)) {
    SCOPED_TRACE(group.what);
    OddDirectory odd(group);
    PtySession session(runIn(odd.path), {.stderrToTerminal = true});
    ASSERT_TRUE(session.waitForText("to quit ) : ?")) << session.screenText();
    session.type(std::string(TYPED) + "\r");
    ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
    session.typeUntilExit(" ");
    ASSERT_TRUE(session.waitForExit());
    const std::string& received = session.received();
    const size_t hint = received.find("cpy-qvx: ");
    ASSERT_NE(hint, std::string::npos) << received;
    const std::string shown = received.substr(hint);
    EXPECT_NE(shown.find("(" + odd.shown + "/NODIR) does not exist"), std::string::npos) << shown;
    EXPECT_EQ(unsafeIn(shown, "\r\n"), "") << shown;
  }
}

struct ServerText {
  const char* what;
  Fault fault;
  std::string words;  // what comes before the server's text in the hint
};

const ServerText SERVER_TEXTS[] = {
    {"FatalError", Fault::FATAL_AT_INITIALIZE,
     "FatalError 4 (maximum number of clients exceeded): "},
    {"Error", Fault::ERROR_ON_DATA, "Error 0 (unidentified error): "},
};

// Every group at once in the server's words: raw bytes side by side
// never make a character of two of them.
TEST(OutsideTextInHints, AHislipServersErrorTextIsShownAsQuestionMarks) {
  Text all;
  size_t count = 0;
  for (const UnsafeGroup& group : unsafeGroups()) {
    all += joined(group.characters);
    count += group.characters.size();
  }
  for (const ServerText& c : SERVER_TEXTS) {
    SCOPED_TRACE(c.what);
    ServerSetup setup;
    setup.fault = c.fault;
    setup.faultText = "<" + all + ">";
    auto server = startServer("image=10", setup);
    ScratchDirectory scratch;
    const std::string trace = scratch.path + "/wire.trace";
    const RedirectedRun run = runRedirected(
        {QVX_BINARY,
         {},
         {"QVX_INTERFACE=" + server->setting(), "QVX_TIMEOUT=1", "QVX_TRACE=" + trace},
         scratch.path},
        "x\n");
    EXPECT_NE(run.err.find(c.words + "<" + std::string(count, '?') + ">"), std::string::npos)
        << run.err;
    EXPECT_EQ(unsafeIn(run.err), "") << run.err;
    // The trace shows the bytes that came, as \xHH.
    const Text traced = readHostFile(trace);
    EXPECT_NE(traced.find("\"<\\x00\\x01\\x02"), std::string::npos) << traced;
    EXPECT_EQ(unsafeIn(traced), "") << traced;
  }
}

}  // namespace
