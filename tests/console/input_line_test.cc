// The input line as the operator meets it: console_driver's input step and
// the real program, under a pseudo-terminal typing what an xterm sends, and
// with redirected streams byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "programs/console_driver.h"

namespace {

const std::string PROMPT = "Filename to store hardcopy ( or 'q' to quit ) : ";
constexpr int ROWS = 25;

// The keys as an xterm sends them.
const std::string LEFT = "\x1b[D", RIGHT = "\x1b[C", UP = "\x1b[A", HOME = "\x1b[H", END = "\x1b[F";
const std::string INS = "\x1b[2~", DEL = "\x1b[3~", F1 = "\x1bOP", CTRL_LEFT = "\x1b[1;5D";
const std::string CTRL_RIGHT = "\x1b[1;5C", CTRL_END = "\x1b[1;5F", BACKSPACE = "\x7f", ALT_X = "\x1bx";

ChildProgram realProgram(const std::string& interface = "sim", const std::string& cwd = "") {
  return {QVX_BINARY, {}, {"QVX_INTERFACE=" + interface}, cwd};
}

// The row that holds text, 0 when none does.
int rowWith(const PtySession& session, const std::string& text) {
  for (int r = 1; r <= ROWS; ++r) {
    if (session.rowText(r).find(text) != std::string::npos) return r;
  }
  return 0;
}

std::string withAddressesNamed(const std::string& text) {
  static const std::regex ADDRESS("at address [0-9A-F]{4}:[0-9A-F]{4}");
  return std::regex_replace(text, ADDRESS, "at address XXXX:XXXX");
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

TEST(InputLine, TypingStartsInColumn51AfterTheProgramsPrompt) {
  PtySession session(realProgram());
  ASSERT_TRUE(session.waitForText(PROMPT + "?")) << session.screenText();
  const int row = rowWith(session, PROMPT);
  ASSERT_TRUE(session.waitUntil([&] { return session.cursor().visible; }));
  EXPECT_EQ(session.cursor().row, row);
  EXPECT_EQ(session.cursor().column, 51);
  EXPECT_EQ(session.cursor().style, CursorStyle::UNDERLINE);
  session.type("q");
  ASSERT_TRUE(session.waitUntil([&] { return session.cursor().column == 52; })) << session.screenText();
  EXPECT_EQ(session.row(row).substr(48, 4), "? q ");
  session.type("\r");
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(session.exitCode(), 0);
}

std::string withoutTrailingBlanks(const std::string& text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Rows first to last as one text, without its trailing blanks.
std::string rowsText(const PtySession& session, int first, int last) {
  std::string text;
  for (int r = first; r <= last; ++r) text += session.row(r);
  return withoutTrailingBlanks(text);
}

// console_driver's input step on a fresh terminal of 80 columns: "? " and
// the line from row 1, the item it gave on the rows after.
struct TypingCase {
  const char* name;
  std::string typed;  // all in one burst, Enter included
  std::string line;   // as the screen shows it after "? "
  std::string item;
  int bells = 0;
};

TEST(InputLine, KeysEditTheLineAsAnXtermSendsThem) {
  const std::string full(255, 'a');
  const TypingCase cases[] = {
      {"an empty line", "\r", "", ""},
      {"blanks only", "    \r", "    ", ""},
      {"two words with outer blanks", "  two words  \r", "  two words  ", "two words"},
      {"the 256th byte is refused with the bell", full + "b\r", full, full, 1},
      {"a full line is typed over", full + HOME + "bc\r", "bc" + full.substr(2), "bc" + full.substr(2)},
      {"insert into a full line is refused", full + HOME + INS + "b\r", full, full, 1},
      {"Backspace at the start deletes the first byte", "abc" + HOME + BACKSPACE + "\r", "bc", "bc"},
      {"Backspace as 8 deletes to the left", "abc\b\r", "ab", "ab"},
      {"Right at the end types a blank", "ab" + RIGHT + "c\r", "ab c", "ab c"},
      {"Left, then overwrite", "abc" + LEFT + LEFT + "X\r", "aXc", "aXc"},
      {"Tab at position 3 types 5 blanks", "abc\tX\r", "abc     X", "abc     X"},
      {"Ins inserts", "abcd" + HOME + INS + "XY\r", "XYabcd", "XYabcd"},
      {"Del, and Ctrl-End deletes to the end", "abcdef" + HOME + DEL + RIGHT + CTRL_END + "\r", "b", "b"},
      {"word left twice, then overwrite", "one two" + CTRL_LEFT + CTRL_LEFT + "X\r", "Xne two", "Xne two"},
      {"word right from the start", "one-two" + HOME + CTRL_RIGHT + "X\r", "one-Xwo", "one-Xwo"},
      {"Home and End", "bc" + HOME + "a" + END + "d\r", "acd", "acd"},
      {"Ctrl-U erases the line", "abc\x15xy\r", "xy", "xy"},
      {"control and high bytes show as glyphs", "a\x01\x1a\xe1\r", "a☺→ß", "a☺→ß"},
      {"Up, Alt-x and Ctrl-G ring, F1 does nothing", "a" + UP + ALT_X + "\x07" + F1 + "b\r", "ab", "ab", 3},
  };
  for (const TypingCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(consoleDriver({"input"}));
    ASSERT_TRUE(session.waitForText("?"));
    session.type(c.typed);
    ASSERT_TRUE(session.waitForExit()) << session.screenText();
    EXPECT_EQ(session.exitCode(), 0);
    const int lineRows = static_cast<int>(2 + c.line.size() + 79) / 80;  // long lines are ASCII
    EXPECT_EQ(rowsText(session, 1, lineRows), withoutTrailingBlanks("? " + c.line)) << session.screenText();
    EXPECT_EQ(rowsText(session, lineRows + 1, ROWS), withoutTrailingBlanks(c.item)) << session.screenText();
    EXPECT_EQ(session.bells(), c.bells);
  }
}

TEST(InputLine, ALoneEscErasesTheLineOnceNothingFollows) {
  PtySession session(consoleDriver({"input"}));
  ASSERT_TRUE(session.waitForText("?"));
  session.type("abc");
  ASSERT_TRUE(session.waitForText("? abc"));
  session.type("\x1b");
  ASSERT_TRUE(session.waitUntil([&] { return session.rowText(1) == "?"; })) << session.screenText();
  session.type("x\r");
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(session.rowText(2), "x");
}

TEST(InputLine, TheCursorIsAnUnderlineWhileOverwritingAndABlockWhileInserting) {
  PtySession session(consoleDriver({"input"}));
  ASSERT_TRUE(session.waitForText("?"));
  session.type("ab" + LEFT);
  ASSERT_TRUE(session.waitUntil([&] { return session.cursor().column == 4 && session.cursor().visible; }));
  EXPECT_EQ(session.cursor().style, CursorStyle::UNDERLINE);
  session.type(INS);
  ASSERT_TRUE(session.waitUntil([&] {
    return session.cursor().style == CursorStyle::BLOCK && session.cursor().visible &&
           session.cursor().column == 4;
  }));
  // Cursor keys switch insert mode off.
  session.type(LEFT);
  ASSERT_TRUE(session.waitUntil([&] {
    return session.cursor().style == CursorStyle::UNDERLINE && session.cursor().column == 3;
  }));
  session.type("\r");
  ASSERT_TRUE(session.waitForExit());
}

TEST(InputLine, ARefusedLineIsAskedForAgain) {
  struct RefusedCase {
    const char* name;
    std::string typed;
  };
  const RefusedCase cases[] = {
      {"a comma outside quotes", "a,b"},
      {"a quoted item followed by text", "\"ab\"c"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(consoleDriver({"input"}));
    ASSERT_TRUE(session.waitForText("?"));
    session.type(c.typed + "\r");
    ASSERT_TRUE(session.waitForText("Redo from start")) << session.screenText();
    ASSERT_TRUE(session.waitUntil([&] { return session.cursor().row == 4 && session.cursor().visible; }));
    EXPECT_EQ(session.rowText(1), "? " + c.typed);
    EXPECT_EQ(session.rowText(2), "");
    EXPECT_EQ(session.rowText(3), "Redo from start");
    EXPECT_EQ(session.rowText(4), "?");
    EXPECT_EQ(session.cursor().column, 3);
    session.type("x\r");
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.rowText(5), "x");
  }
}

// The item's bytes exactly, trailing blanks included: console_driver prints
// it, and with both streams redirected nothing is lost to the screen.
TEST(InputLine, RedirectedBytesAreKeysAndTheItemIsExact) {
  struct RedirectedCase {
    const char* name;
    std::vector<std::string> steps;
    std::string in;
    std::string out;
  };
  const RedirectedCase cases[] = {
      {"a quoted item keeps its comma and trailing blank", {"input"}, "  \"a, b \"  \r", "?   \"a, b \"  \r\na, b \r\n"},
      {"an unclosed quote runs to the end", {"input"}, "\"abc  \r", "? \"abc  \r\nabc  \r\n"},
      {"outer blanks go", {"input"}, "  two words  \r", "?   two words  \r\ntwo words\r\n"},
      {"a line feed alone ends the line", {"input"}, "name\n", "? name\r\nname\r\n"},
      {"CR LF ends one line", {"input", "input"}, "\r\nname\r\n", "? \r\n\r\n? name\r\nname\r\n"},
      {"a refused line, then another",
       {"t:Name : ", "input"},
       "a,b\r\"x\"\r",
       "Name : ? a,b\r\n\r\nRedo from start\r\n? \"x\"\r\nx\r\n"},
      {"8 deletes, 27 erases, 9 tabs",
       {"input"},
       "abc\b\x1bxy\tz\r",
       "? xy      z\r\nxy      z\r\n"},
      {"3 is the break", {"input"}, "ab\x03", "? *Break*"},
  };
  for (const RedirectedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RedirectedRun run = runRedirected(consoleDriver(c.steps), c.in);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exitCode, 0);
  }
}

const std::string STOP = "\r\n\r\nSTOP in line 99 of module CPY-QVX  at address XXXX:XXXX\r\n";

TEST(InputLine, TheEndOfRedirectedInputRaises62WhereTheBytesEnd) {
  // No line end: the report goes on from the prompt's row while it fits.
  const RedirectedRun run = runRedirected(realProgram(), "");
  const std::string report = PROMPT + "? BASIC error # 62 \r\noccurred on line # 99 \r\n" + STOP;
  EXPECT_EQ(withAddressesNamed(run.out).substr(run.out.size() - report.size()), report);
  EXPECT_EQ(run.exitCode, 0);

  // The bytes read show on the screen, and the report follows them.
  PtySession session(consoleDriver({"trap", "input"}), {.stdinBytes = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHI"});
  ASSERT_TRUE(session.waitForExit()) << session.screenText();
  EXPECT_EQ(session.rowText(1), "? abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIBASIC error # 62");
  EXPECT_EQ(session.rowText(2), "occurred on line # 99");
}

TEST(InputLine, WithStandardOutputRedirectedTheScreenShowsOnlyTheTypedLine) {
  PtySession session(consoleDriver({"t:Name : ", "input", "T:after"}), {.stdoutToPipe = true});
  // Nothing is on the screen yet: the cursor's shape tells that keys are awaited.
  ASSERT_TRUE(session.waitUntil([&] { return session.cursor().style == CursorStyle::UNDERLINE; }));
  session.type("shot" + LEFT + INS + "x\r");
  ASSERT_TRUE(session.waitForExit()) << session.screenText();
  EXPECT_EQ(session.capturedStdout(), "Name : ? shoxt\r\nshoxt\r\nafter\r\n");
  EXPECT_EQ(session.rowText(1), "shoxt");
  EXPECT_EQ(session.screenText(), "shoxt\n" + std::string(ROWS - 1, '\n'));
}

TEST(InputLine, TheBreakEndsTheProgramAfterTheTypedText) {
  struct BreakCase {
    const char* name;
    std::string typed;  // after "abc"
    int signal = 0;     // else sent
    bool endPrompt;
  };
  const BreakCase cases[] = {
      {"Ctrl-C", "\x03", 0, true},
      {"Ctrl-C with the cursor inside the text", LEFT + LEFT + "\x03", 0, true},
      {"SIGTERM", "", SIGTERM, false},
      {"SIGHUP", "", SIGHUP, false},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(realProgram());
    ASSERT_TRUE(session.waitForText(PROMPT + "?")) << session.screenText();
    session.type("abc");
    ASSERT_TRUE(session.waitForText("? abc"));
    session.type(c.typed);
    if (c.signal != 0) session.sendSignal(c.signal);
    ASSERT_TRUE(session.waitForText("*Break*")) << session.screenText();
    const int row = rowWith(session, PROMPT);
    EXPECT_EQ(session.rowText(row), PROMPT + "? abc*Break*");
    if (c.endPrompt) {
      ASSERT_TRUE(session.waitForText("Hit any key to return to system"));
      EXPECT_EQ(session.rowText(row + 1), "Hit any key to return to system");
      ASSERT_TRUE(session.typeUntilExit("x"));
    } else {
      ASSERT_TRUE(session.waitForExit());
      EXPECT_EQ(rowWith(session, "Hit any key"), 0);
    }
    EXPECT_EQ(session.exitCode(), 0);
    EXPECT_TRUE(sameModes(session.modes(), session.modesAtStart()));
  }
}

TEST(InputLine, CtrlTShowsAndHidesTheKeyLabels) {
  struct LabelCase {
    int columns;
    std::string labels;
  };
  const LabelCase cases[] = {
      {80, "1       2       3       4       5       6       7       8       9       10"},
      {44, "1       2       3       4       5"},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.columns);
    PtySession session(consoleDriver({"input"}), {.columns = c.columns});
    ASSERT_TRUE(session.waitForText("?"));
    session.type("a\x14");
    ASSERT_TRUE(session.waitUntil([&] { return session.rowText(ROWS) == c.labels; })) << session.screenText();
    session.type("\x14");
    ASSERT_TRUE(session.waitUntil([&] { return session.rowText(ROWS).empty(); })) << session.screenText();
    // Shown again, it stays after the input until the program ends.
    session.type("\x14\rb\r");
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.rowText(1), "? a");
    EXPECT_EQ(session.rowText(2), "a");
    EXPECT_EQ(session.rowText(ROWS), "");
    EXPECT_EQ(session.bells(), 0);
  }
}

TEST(InputLine, KeysTypedBeforeTheInputAreItsFirstKeys) {
  // Keys around the terminal's cursor report at start, and keys typed
  // while the (slowed) instrument is queried; the outer blanks go, and the
  // name gives the file.
  ScratchDirectory scratch;
  PtySession session(realProgram("sim:image=10,rate=400", scratch.path),
                     {.typedBeforeAnswer = "  s", .typedAfterAnswer = "h"});
  ASSERT_TRUE(session.waitForText("Utility for transferring")) << session.screenText();
  session.type("ot");
  ASSERT_TRUE(session.waitForText(PROMPT + "?   shot")) << session.screenText();
  session.type(".bmp  \r");
  ASSERT_TRUE(session.waitForText("Done.")) << session.screenText();
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"SHOT.BMP"});
  EXPECT_EQ(std::filesystem::file_size(scratch.path + "/SHOT.BMP"), 10u);
}

TEST(InputLine, TheLineStartsAtTheCursor) {
  struct StartCase {
    const char* name;
    std::vector<std::string> steps;
    PtyOptions options;
    int row;  // where "ab" shows, from column 1
  };
  const StartCase cases[] = {
      {"past the end of a full row: on the next row", {"t:" + std::string(78, '-'), "input"}, {}, 2},
      // The window owes a scroll from the start; the line is placed after it.
      {"on the last row at start, nothing printed before",
       {"input"},
       {.shownBefore = std::string(ROWS - 1, '\n'), .stdoutToPipe = true},
       ROWS - 1},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(consoleDriver(c.steps), c.options);
    ASSERT_TRUE(session.waitUntil([&] { return session.cursor().style == CursorStyle::UNDERLINE; }));
    session.type("ab");
    ASSERT_TRUE(session.waitUntil([&] {
      return session.rowText(c.row) == "ab" && session.cursor().row == c.row &&
             session.cursor().column == 3;
    })) << session.screenText();
    session.type("\r");
    ASSERT_TRUE(session.waitForExit());
  }
}

TEST(InputLine, KeysAlreadyWaitingAreDrawnTogether) {
  // Inserting before a long tail redraws the tail once for the burst, not
  // once a key.
  const std::string tail(40, 'x');
  PtySession session(consoleDriver({"input"}));
  ASSERT_TRUE(session.waitForText("?"));
  session.type(tail + HOME + INS);
  ASSERT_TRUE(session.waitUntil([&] { return session.cursor().style == CursorStyle::BLOCK; }));
  session.type("0123456789abcdef");
  ASSERT_TRUE(session.waitForText("? 0123456789abcdef" + tail)) << session.screenText();
  size_t tailsSent = 0;
  for (size_t at = session.received().find(tail); at != std::string::npos;
       at = session.received().find(tail, at + tail.size())) {
    ++tailsSent;
  }
  // Typed once, redrawn once; one more should the burst arrive in two reads.
  EXPECT_LE(tailsSent, 3u);
  session.type("\r");
  ASSERT_TRUE(session.waitForExit());
}

TEST(InputLine, ALongLineWrapsScrollsAndIsRedrawnWhereItNowStands) {
  // A window of 5 rows and 20 columns: the line starts on its bottom row.
  PtySession session(consoleDriver({"T:a", "T:b", "T:c", "T:d", "input"}), {.rows = 6, .columns = 20});
  ASSERT_TRUE(session.waitForText("?"));
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";  // 40
  session.type(letters);
  const std::vector<std::string> scrolled = {"c", "d", "? abcdefghijklmnopqr", "stuvwxyzABCDEFGHIJKL", "MN"};
  auto shows = [&](const std::vector<std::string>& rows) {
    for (size_t r = 0; r < rows.size(); ++r) {
      if (session.rowText(static_cast<int>(r + 1)) != rows[r]) return false;
    }
    return true;
  };
  // The cursor is placed after the text is drawn: wait for both.
  auto cursorAt = [&](int row, int column) {
    return session.cursor().row == row && session.cursor().column == column;
  };
  ASSERT_TRUE(session.waitUntil([&] { return shows(scrolled) && cursorAt(5, 3); }))
      << session.screenText();

  // Inserting at the start moves the whole line on.
  session.type(HOME + INS + "12");
  const std::vector<std::string> inserted = {"c", "d", "? 12abcdefghijklmnop", "qrstuvwxyzABCDEFGHIJ", "KLMN"};
  ASSERT_TRUE(session.waitUntil([&] { return shows(inserted) && cursorAt(3, 5); }))
      << session.screenText();

  // Deleting to the end blanks the rows it freed.
  session.type(CTRL_END);
  ASSERT_TRUE(session.waitUntil([&] { return shows({"c", "d", "? 12", "", ""}); })) << session.screenText();

  // A line that ends at the row's end leaves the cursor there; Enter gives
  // no empty row.
  session.type(std::string(16, 'z'));
  ASSERT_TRUE(session.waitUntil(
      [&] { return shows({"c", "d", "? 12zzzzzzzzzzzzzzzz", "", ""}) && cursorAt(3, 20); }))
      << session.screenText();
  session.type("\r");
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(session.rowText(4), "12zzzzzzzzzzzzzzzz");
}

}  // namespace
