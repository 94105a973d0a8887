// The console on a terminal: console_driver under a pseudo-terminal, and
// what the terminal shows.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "harness/pty_session.h"
#include "programs/console_driver.h"

namespace {

using Rows = std::vector<std::string>;

std::string repeated(char c, size_t n) { return std::string(n, c); }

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

const std::string A100 = "t:" + repeated('a', 100);

TEST(Screen, ItemsStayOnTheRowWhileTheyFit) {
  const ScreenCase cases[] = {
      {"100 bytes at column 1 wrap at the edge", {A100}, {repeated('a', 80), repeated('a', 20)}},
      {"100 bytes at column 30 start a new row first",
       {"t:" + repeated('x', 29), A100},
       {repeated('x', 29), repeated('a', 80), repeated('a', 20)}},
      {"progress dots",
       {"t:Transferring ", "dots:152"},
       {"Transferring " + repeated('.', 67), repeated('.', 80), repeated('.', 5), ""}},
      {"a full row and a line end leave no empty row",
       {"t:" + repeated('x', 80), "T:", "T:next"},
       {repeated('x', 80), "next", ""}},
      {"a line feed before the line end leaves an empty row", {"T:abc\\n", "T:def"}, {"abc", "", "def"}},
      {"numbers carry their own blanks",
       {"t:BASIC error #", "i:53", "t:occurred on line #", "L:99", "t:HP-IB error #", "s:100004",
        "t: detected on line #", "L:99"},
       {"BASIC error # 53 occurred on line # 99", "HP-IB error # 100004  detected on line # 99"}},
      {"a report after the dots goes on until an item does not fit",
       {"t:Transferring ", "dots:40", "t:HP-IB error #", "s:100004", "t: detected on line #", "L:99"},
       {"Transferring " + repeated('.', 40) + "HP-IB error # 100004", " detected on line # 99"}},
  };
  for (const ScreenCase& c : cases) expectScreen(c);
}

TEST(Screen, DotsLeaveTheCursorAfterTheLastOne) {
  PtySession session(consoleDriver({"t:Transferring ", "dots:152"}));
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(session.cursor().row, 3);
  EXPECT_EQ(session.cursor().column, 6);
}

TEST(Screen, ADotOnTheRowCostsTheTerminalOneByte) {
  // A 1 GiB transfer prints half a million dots: no cursor addressing
  // between them while they stay on the row.
  PtySession session(consoleDriver({"t:Transferring ", "dots:67"}));
  ASSERT_TRUE(session.waitForExit());
  EXPECT_NE(session.received().find("Transferring " + repeated('.', 67)), std::string::npos);
}

TEST(Screen, BytesShowAsTheirGlyphsOrActAsTheControlTable) {
  const ScreenCase cases[] = {
      {"byte 0 and other glyphs", {"T:a\\x00b\\x01\\x1b\\x7f\\xb0\\xe1\\xff"}, {"a b☺←⌂░ß\u00a0"}},
      {"tab to the next column 8k+1", {"T:a\\tb", "T:12345678\\tc"}, {"a       b", "12345678        c"}},
      {"11 goes home", {"T:line1", "t:\\x0bX"}, {"Xine1"}},
      {"12 clears the window", {"T:one", "T:two", "t:\\x0cX"}, {"X", ""}},
      {"29 and 28 move left and right", {"t:ab\\x1dX\\x1c\\x1cY"}, {"aX  Y"}},
      {"30 and 31 move up and down", {"t:a\\rb\\x1eX\\x1fY"}, {"aX", "b Y"}},
      {"28 at the end of a row goes to the next one", {"t:" + repeated('x', 80) + "\\x1cY"},
       {repeated('x', 80), "Y"}},
      {"29 at column 1 goes to the row above", {"T:a", "t:\\x1dZ"}, {"a" + repeated(' ', 78) + "Z", ""}},
      {"direct writes show glyphs and do not take controls", {"direct:STOP\\x00\\x0d", "newline", "T:next"},
       {"STOP ♪", "next"}},
  };
  for (const ScreenCase& c : cases) expectScreen(c);
}

TEST(Screen, TheBellSoundsAndShowsNothing) {
  PtySession session(consoleDriver({"bell", "T:\\x07"}));
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(session.bells(), 2);
  EXPECT_EQ(session.rowText(1), "");
}

TEST(Screen, TheWindowScrollsAndTheLastRowStays) {
  expectScreen({"six lines in a window of four",
                {"T:L1", "T:L2", "T:L3", "T:L4", "T:L5", "T:L6"},
                {"L4", "L5", "L6", "", "KEEP"},
                {.rows = 5, .shownBefore = "\x1b[5;1HKEEP\x1b[H"}});
}

TEST(Screen, OutputStartsWhereTheTerminalsCursorStands) {
  const ScreenCase cases[] = {
      {"after text on the row", {"T:x"}, {"abcx"}, {.shownBefore = "abc"}},
      {"on a later row", {"T:x"}, {"one", "two", "x"}, {.shownBefore = "one\r\ntwo\r\n"}},
      {"on the last row: the window scrolls first",
       {"t:hello"},
       {"r3", "r4", "$ run", "hello", ""},
       {.rows = 5, .shownBefore = "r1\r\nr2\r\nr3\r\nr4\r\n$ run\r\n"}},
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

TEST(Screen, AFullRowOfTheWidestScreenKeepsItsPlace) {
  // Column 256 stands past the last column of a 255-column row.
  PtySession session(consoleDriver({"t:" + repeated('w', 255), "T:x"}), {.rows = 5, .columns = 255});
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(session.rowText(1), repeated('w', 255));
  EXPECT_EQ(session.rowText(2), "x");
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
