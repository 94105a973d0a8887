// The input line and its echo in process: keys played from a script into a
// console whose terminal is a libvterm screen, and what that screen shows
// while keys are awaited and after Enter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_on_screen.h"
#include "console/input_line.h"
#include "runtime/raise.h"

namespace {

constexpr int ROWS = 25;

// The keys as an xterm sends them.
const std::string LEFT = "\x1b[D", RIGHT = "\x1b[C", UP = "\x1b[A", HOME = "\x1b[H", END = "\x1b[F";
const std::string INS = "\x1b[2~", DEL = "\x1b[3~", F1 = "\x1bOP", CTRL_LEFT = "\x1b[1;5D";
const std::string CTRL_RIGHT = "\x1b[1;5C", CTRL_END = "\x1b[1;5F", BACKSPACE = "\x7f", ALT_X = "\x1bx";

std::string withoutTrailingBlanks(const std::string& text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Rows first to last as one text, without its trailing blanks.
std::string rowsText(const TerminalScreen& screen, int first, int last) {
  std::string text;
  for (int r = first; r <= last; ++r) text += screen.row(r);
  return withoutTrailingBlanks(text);
}

bool showsRows(const TerminalScreen& screen, const std::vector<std::string>& rows) {
  for (size_t r = 0; r < rows.size(); ++r) {
    if (screen.rowText(static_cast<int>(r + 1)) != rows[r]) return false;
  }
  return true;
}

bool cursorAt(const TerminalScreen& screen, int row, int column) {
  return screen.cursor().row == row && screen.cursor().column == column;
}

// The input line's item printed on the rows after it, as the program's
// prompt answer would go on.
void inputAndPrint(ConsoleOnScreen& on) { on.console.printText(inputText(on.console, ""), ITEM_END_LINE); }

// "? " and the line from row 1, the item it gave on the rows after.
struct TypingCase {
  const char* name;
  std::string typed;  // all in one burst, Enter included
  std::string line;   // as the screen shows it after "? "
  std::string item;
  int bells = 0;
};

TEST(InputEcho, KeysEditTheLineAsAnXtermSendsThem) {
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
    ConsoleOnScreen on;
    on.keys.type(c.typed);
    inputAndPrint(on);
    on.console.finish();
    const int lineRows = static_cast<int>(2 + c.line.size() + 79) / 80;  // long lines are ASCII
    EXPECT_EQ(rowsText(on.screen, 1, lineRows), withoutTrailingBlanks("? " + c.line)) << on.screen.screenText();
    EXPECT_EQ(rowsText(on.screen, lineRows + 1, ROWS), withoutTrailingBlanks(c.item)) << on.screen.screenText();
    EXPECT_EQ(on.screen.bells(), c.bells);
  }
}

TEST(InputEcho, ABegunSequenceIsSettledWhenNothingFollows) {
  // A lone Esc erases the line; Esc and "[", cut off, is Alt-[, which
  // types nothing.
  ConsoleOnScreen on;
  on.keys.type("abc");
  on.keys.then([&] { EXPECT_EQ(on.screen.rowText(1), "? abc"); });
  on.keys.type("\x1b");
  on.keys.pause();
  on.keys.then([&] { EXPECT_EQ(on.screen.rowText(1), "?"); });
  on.keys.type("x\x1b[");
  on.keys.pause();
  on.keys.type("\r");
  EXPECT_EQ(inputText(on.console, ""), "x");
}

TEST(InputEcho, TheCursorIsAnUnderlineWhileOverwritingAndABlockWhileInserting) {
  ConsoleOnScreen on;
  auto expectCursor = [&](int column, CursorStyle style) {
    return [&on, column, style] {
      EXPECT_TRUE(on.screen.cursor().visible);
      EXPECT_EQ(on.screen.cursor().column, column);
      EXPECT_EQ(on.screen.cursor().style, style);
    };
  };
  on.keys.type("ab" + LEFT);
  on.keys.then(expectCursor(4, CursorStyle::UNDERLINE));
  on.keys.type(INS);
  on.keys.then(expectCursor(4, CursorStyle::BLOCK));
  // Cursor keys switch insert mode off.
  on.keys.type(LEFT);
  on.keys.then(expectCursor(3, CursorStyle::UNDERLINE));
  on.keys.type("\r");
  EXPECT_EQ(inputText(on.console, ""), "ab");
}

TEST(InputEcho, ARefusedLineIsAskedForAgain) {
  for (const std::string typed : {"a,b", "\"ab\"c"}) {
    SCOPED_TRACE(typed);
    ConsoleOnScreen on;
    on.keys.type(typed + "\r");
    on.keys.then([&] {
      EXPECT_TRUE(showsRows(on.screen, {"? " + typed, "", "Redo from start", "?"})) << on.screen.screenText();
      EXPECT_TRUE(cursorAt(on.screen, 4, 3));
      EXPECT_TRUE(on.screen.cursor().visible);
    });
    on.keys.type("x\r");
    inputAndPrint(on);
    EXPECT_EQ(on.screen.rowText(5), "x");
  }
}

TEST(InputEcho, CtrlTShowsAndHidesTheKeyLabels) {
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
    ConsoleOnScreen on({.columns = c.columns});
    on.keys.type("a\x14");
    on.keys.then([&] { EXPECT_EQ(on.screen.rowText(ROWS), c.labels); });
    on.keys.type("\x14");
    on.keys.then([&] { EXPECT_EQ(on.screen.rowText(ROWS), ""); });
    // Shown again, it stays after the input until the console's end.
    on.keys.type("\x14\r");
    inputAndPrint(on);
    EXPECT_EQ(on.screen.rowText(ROWS), c.labels);
    on.console.finish();
    EXPECT_EQ(on.screen.rowText(1), "? a");
    EXPECT_EQ(on.screen.rowText(2), "a");
    EXPECT_EQ(on.screen.rowText(ROWS), "");
    EXPECT_EQ(on.screen.bells(), 0);
  }
}

TEST(InputEcho, TheLineStartsAtTheCursor) {
  struct StartCase {
    const char* name;
    std::string printed;
    ScreenOptions options;
    int row;  // where "ab" shows, from column 1
  };
  const StartCase cases[] = {
      {"past the end of a full row: on the next row", std::string(78, '-'), {}, 2},
      // The window owes a scroll from the start; the line is placed after it.
      {"on the last row at start, nothing printed before",
       "",
       {.shownBefore = std::string(ROWS - 1, '\n'), .outputRedirected = true},
       ROWS - 1},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleOnScreen on(c.options);
    if (!c.printed.empty()) on.console.printText(c.printed, ITEM_JOIN);
    on.keys.type("ab");
    on.keys.then([&] {
      EXPECT_EQ(on.screen.rowText(c.row), "ab") << on.screen.screenText();
      EXPECT_TRUE(cursorAt(on.screen, c.row, 3));
    });
    on.keys.type("\r");
    EXPECT_EQ(inputText(on.console, ""), "ab");
  }
}

TEST(InputEcho, KeysAlreadyWaitingAreDrawnTogether) {
  // Inserting before a long tail redraws the tail once for the burst, not
  // once a key.
  const std::string tail(40, 'x');
  ConsoleOnScreen on;
  on.keys.type(tail + HOME + INS);
  on.keys.type("0123456789abcdef");
  on.keys.then([&] {
    EXPECT_EQ(on.screen.rowText(1), "? 0123456789abcdef" + tail);
    size_t tailsSent = 0;
    const std::string& sent = on.terminalSink.bytes;
    for (size_t at = sent.find(tail); at != std::string::npos; at = sent.find(tail, at + tail.size())) {
      ++tailsSent;
    }
    EXPECT_EQ(tailsSent, 2u);  // typed once, redrawn once
  });
  on.keys.type("\r");
  inputText(on.console, "");
}

TEST(InputEcho, ALongLineWrapsScrollsAndIsRedrawnWhereItNowStands) {
  // A window of 5 rows and 20 columns: the line starts on its bottom row.
  ConsoleOnScreen on({.rows = 6, .columns = 20});
  for (const char* line : {"a", "b", "c", "d"}) on.console.printText(line, ITEM_END_LINE);
  auto expectShown = [&](std::vector<std::string> rows, int row, int column) {
    return [&on, rows, row, column] {
      EXPECT_TRUE(showsRows(on.screen, rows)) << on.screen.screenText();
      EXPECT_TRUE(cursorAt(on.screen, row, column));
    };
  };
  on.keys.type("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN");
  on.keys.then(expectShown({"c", "d", "? abcdefghijklmnopqr", "stuvwxyzABCDEFGHIJKL", "MN"}, 5, 3));
  // Inserting at the start moves the whole line on.
  on.keys.type(HOME + INS + "12");
  on.keys.then(expectShown({"c", "d", "? 12abcdefghijklmnop", "qrstuvwxyzABCDEFGHIJ", "KLMN"}, 3, 5));
  // Deleting to the end blanks the rows it freed.
  on.keys.type(CTRL_END);
  on.keys.then(expectShown({"c", "d", "? 12", "", ""}, 3, 5));
  // A line that ends at the row's end leaves the cursor there; Enter gives
  // no empty row.
  on.keys.type(std::string(16, 'z'));
  on.keys.then(expectShown({"c", "d", "? 12zzzzzzzzzzzzzzzz", "", ""}, 3, 20));
  on.keys.type("\r");
  inputAndPrint(on);
  EXPECT_EQ(on.screen.rowText(4), "12zzzzzzzzzzzzzzzz");
}

TEST(InputEcho, WithStandardOutputRedirectedTheScreenShowsOnlyTheTypedLine) {
  ConsoleOnScreen on({.outputRedirected = true});
  on.console.printText("Name : ", ITEM_JOIN);
  on.keys.type("shot" + LEFT + INS + "x\r");
  inputAndPrint(on);
  on.console.printText("after", ITEM_END_LINE);
  EXPECT_EQ(on.standardOutputSink.bytes, "Name : ? shoxt\r\nshoxt\r\nafter\r\n");
  EXPECT_EQ(on.screen.screenText(), "shoxt\n" + std::string(ROWS - 1, '\n'));
}

TEST(InputEcho, TheEndOfRedirectedInputRaises62AfterTheBytesRead) {
  ConsoleOnScreen on({.inputRedirected = true});
  on.keys.type("abc");
  try {
    inputText(on.console, "");
    ADD_FAILURE() << "no error raised";
  } catch (const RaisedError& raised) {
    EXPECT_EQ(raised.number, 62);
  }
  EXPECT_EQ(on.screen.rowText(1), "? abc");
  EXPECT_TRUE(cursorAt(on.screen, 1, 6));
}

TEST(InputEcho, TheEndPromptTakesOneKeyAndDropsTheRestOfIt) {
  ConsoleOnScreen on;
  on.console.printText("STOP", ITEM_JOIN);
  on.keys.type(UP + "more");
  on.console.endPrompt();
  EXPECT_TRUE(showsRows(on.screen, {"STOP", "Hit any key to return to system", ""}));
  EXPECT_EQ(on.console.state().cursorRow, 3);
  EXPECT_EQ(on.console.state().cursorColumn, 1);
  EXPECT_EQ(on.console.keyboard().readByte(0).status, InputStatus::TIMEOUT);
  EXPECT_GE(on.keys.discards(), 1);
}

}  // namespace
