// The console on a real terminal: console_driver under a pseudo-terminal,
// for what only a terminal shows: the cursor's report at start, the key
// mode, the window's size, and how every end leaves the terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "harness/pty_session.h"
#include "programs/console_driver.h"

namespace {

using Rows = std::vector<std::string>;

struct ScreenCase {
  const char* name;
  std::vector<std::string> steps;
  Rows rows;  // rows from the first; rows not named are not looked at
  PtyOptions options = {};
};

void expectScreen(const ScreenCase& c) {
  SCOPED_TRACE(c.name);
  PtySession session(consoleDriver(c.steps), c.options);
  ASSERT_TRUE(session.waitForExit()) << session.screenText();
  EXPECT_EQ(session.exitCode(), 0);
  for (size_t r = 0; r < c.rows.size(); ++r) {
    EXPECT_EQ(session.rowText(static_cast<int>(r + 1)), c.rows[r]) << "row " << r + 1 << "\n"
                                                                   << session.screenText();
  }
}

TEST(Screen, OutputStartsWhereTheTerminalsCursorStands) {
  const ScreenCase cases[] = {
      {"on a later row", {"T:x"}, {"one", "two", "x"}, {.shownBefore = "one\r\ntwo\r\n"}},
      {"no answer: on the window's last row, after a scroll",
       {"t:hello"},
       {"", "", "", "hello", ""},
       {.rows = 5, .shownBefore = "abc\r\n", .answerCursorQuery = false}},
  };
  for (const ScreenCase& c : cases) expectScreen(c);
}

TEST(Screen, KeysTypedAroundTheCursorAnswerAreKeptAndNotEchoed) {
  expectScreen({"three keys", {"keys:3"}, {"x", " 97  98  99"},
                {.shownBefore = "x\r\n", .typedBeforeAnswer = "ab", .typedAfterAnswer = "c"}});
}

TEST(Screen, CtrlZAndCtrlBackslashArriveAsBytes) {
  PtySession session(consoleDriver({"T:ready", "keys:2"}));
  ASSERT_TRUE(session.waitForText("ready"));
  session.type("\x1a\x1c");
  ASSERT_TRUE(session.waitForExit()) << session.screenText();
  EXPECT_EQ(session.rowText(2), " 26  28");
  EXPECT_EQ(session.exitCode(), 0);
}

TEST(Screen, WithStandardOutputRedirectedTheKeyboardsTerminalIsTheScreen) {
  // Typed once the program's key mode is on, right after the cursor answer.
  PtySession session(consoleDriver({"input"}),
                     {.shownBefore = "$ run\r\n", .typedAfterAnswer = "ab\r", .stdoutToPipe = true});
  ASSERT_TRUE(session.waitForExit()) << session.screenText();
  EXPECT_EQ(session.rowText(2), "ab");
  EXPECT_EQ(session.capturedStdout(), "? ab\r\nab\r\n");
}

TEST(Screen, SizeComesFromTheTerminalUpTo255) {
  struct SizeCase {
    int rows, columns;
    const char* state;
  };
  const SizeCase cases[] = {
      {25, 80, "rows=25 columns=80 row=1 column=1 input=terminal output=terminal\n"},
      {30, 100, "rows=30 columns=100 row=1 column=1 input=terminal output=terminal\n"},
      {300, 300, "rows=255 columns=255 row=1 column=1 input=terminal output=terminal\n"},
  };
  for (const SizeCase& c : cases) {
    PtySession session(consoleDriver({"state"}), {.rows = c.rows, .columns = c.columns});
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.capturedStderr(), c.state);
  }
}

// How a run ends, and how it leaves the terminal.
struct EndCase {
  const char* name;
  std::vector<std::string> steps;
  const char* waitFor;  // shown when the program waits for the signal
  int signalNumber;     // 0: the program ends by itself
  bool hiddenWhileWaiting;
  const char* lastRowText;  // the row that holds the last output
  const char* screenLastRow;
};

const EndCase END_CASES[] = {
    {"normal end", {"T:top", "t:ready"}, "ready", 0, false, "ready", "LAST"},
    {"key labels blanked", {"T:top", "labels:1       2", "t:ready"}, "ready", 0, false, "ready", ""},
    {"terminated at the input", {"T:top", "t:ready", "input"}, "? ", SIGTERM, false, "ready? *Break*",
     "LAST"},
    {"terminated in a bus wait", {"T:top", "t:ready", "buswait"}, "ready", SIGTERM, true, "ready*Break*",
     "LAST"},
    {"hung up in a bus wait", {"T:top", "t:ready", "buswait"}, "ready", SIGHUP, true, "ready*Break*", "LAST"},
    {"underline cursor, terminated", {"T:top", "t:ready", "cursor:underline", "buswait"}, "ready", SIGTERM,
     false, "ready*Break*", "LAST"},
};

TEST(Screen, EveryEndGivesTheTerminalBackAsFound) {
  for (const EndCase& c : END_CASES) {
    SCOPED_TRACE(c.name);
    PtySession session(consoleDriver(c.steps), {.shownBefore = "\x1b[25;1HLAST\x1b[H"});
    ASSERT_TRUE(session.waitForText(c.waitFor)) << session.screenText();
    if (c.hiddenWhileWaiting) {
      EXPECT_FALSE(session.cursor().visible);
    }
    if (c.signalNumber != 0) session.sendSignal(c.signalNumber);
    ASSERT_TRUE(session.waitForExit()) << session.screenText();
    EXPECT_EQ(session.exitCode(), 0);
    EXPECT_EQ(session.rowText(2), c.lastRowText);
    EXPECT_EQ(session.rowText(25), c.screenLastRow);
    const TerminalCursor cursor = session.cursor();
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.style, CursorStyle::BLOCK);
    EXPECT_TRUE(cursor.blinking);
    EXPECT_EQ(cursor.row, 2);
    const termios now = session.modes();
    const termios& before = session.modesAtStart();
    EXPECT_EQ(now.c_iflag, before.c_iflag);
    EXPECT_EQ(now.c_oflag, before.c_oflag);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(now.c_cc), NCCS),
              std::string(reinterpret_cast<const char*>(before.c_cc), NCCS));
    // The whole screen scrolls again: a line feed on the last row pushes
    // the first row off.
    session.showLocally("\x1b[25;1H\n");
    EXPECT_EQ(session.scrolledOff(), std::vector<std::string>{"top"});
  }
}

}  // namespace
