// The console's screen in process: items, bytes and direct writes on a
// console whose terminal is a libvterm screen, and what that screen shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "console/console_on_screen.h"

namespace {

using namespace std::literals;
using Rows = std::vector<std::string>;

std::string repeated(char c, size_t n) { return std::string(n, c); }

// Prints each dot as an item of its own, so the fit on the row is decided dot by dot, not once for
// the whole run.
void dots(Console& console, int count) {
  for (int n = 0; n < count; ++n) console.printText(".", ITEM_JOIN);
}

struct ScreenCase {
  const char* name;
  std::function<void(Console&)> print;
  Rows rows;  // rows from the first; rows not named are not looked at
  ScreenOptions options = {};
};

// Builds a fresh console for the case and reads the rows only after finish(), so output still held
// back by the console is on the screen by then. Key labels could not be tested this way, since
// finish() blanks them.
void expectScreen(const ScreenCase& c) {
  SCOPED_TRACE(c.name);
  ConsoleOnScreen on(c.options);
  c.print(on.console);
  on.console.finish();
  for (size_t r = 0; r < c.rows.size(); ++r) {
    EXPECT_EQ(on.screen.rowText(static_cast<int>(r + 1)), c.rows[r]) << "row " << r + 1 << "\n"
                                                                     << on.screen.screenText();
  }
}

// Longer than an 80-column row, so it has to wrap wherever it starts.
const std::string A100 = repeated('a', 100);

TEST(ConsoleScreen, ItemsStayOnTheRowWhileTheyFit) {
  const ScreenCase cases[] = {
      {"100 bytes at column 1 wrap at the edge", [](Console& c) { c.printText(A100, ITEM_JOIN); },
       {repeated('a', 80), repeated('a', 20)}},
      {"100 bytes at column 30 start a new row first",
       [](Console& c) {
         // The 29 bytes leave the cursor at column 30 with 51 columns free. The 100 bytes do not
         // fit there, so they start on row 2, fill its 80 columns and leave 20 for row 3.
         c.printText(repeated('x', 29), ITEM_JOIN);
         c.printText(A100, ITEM_JOIN);
       },
       {repeated('x', 29), repeated('a', 80), repeated('a', 20)}},
      {"progress dots",
       [](Console& c) {
         // The text takes 13 columns, so 67 dots fill row 1, 80 fill row 2 and the last 5 stand on
         // row 3: 67 + 80 + 5 = 152.
         c.printText("Transferring ", ITEM_JOIN);
         dots(c, 152);
       },
       {"Transferring " + repeated('.', 67), repeated('.', 80), repeated('.', 5), ""}},
      {"a full row and a line end leave no empty row",
       [](Console& c) {
         // After the 80th byte the move to the next row is still owed; the line end settles it
         // instead of adding a second one, so "next" stands on row 2.
         c.printText(repeated('x', 80), ITEM_JOIN);
         c.printText("", ITEM_END_LINE);
         c.printText("next", ITEM_END_LINE);
       },
       {repeated('x', 80), "next", ""}},
      {"a line feed before the line end leaves an empty row",
       [](Console& c) {
         // Here the line feed has already moved to row 2, and the line end then closes that empty
         // row.
         c.printText("abc\n", ITEM_END_LINE);
         c.printText("def", ITEM_END_LINE);
       },
       {"abc", "", "def"}},
      {"numbers carry their own blanks",
       [](Console& c) {
         // A number prints with a blank on either side, so the texts around 53 need none of their
         // own. The text after 100004 begins with one, which is why two blanks show there.
         c.printText("BASIC error #", ITEM_JOIN);
         c.printInt16(53, ITEM_JOIN);
         c.printText("occurred on line #", ITEM_JOIN);
         c.printInt32(99, ITEM_END_LINE);
         c.printText("HP-IB error #", ITEM_JOIN);
         c.printSingle(100004, ITEM_JOIN);
         c.printText(" detected on line #", ITEM_JOIN);
         c.printInt32(99, ITEM_END_LINE);
       },
       {"BASIC error # 53 occurred on line # 99", "HP-IB error # 100004  detected on line # 99"}},
      {"a report after the dots goes on until an item does not fit",
       [](Console& c) {
         // The row holds 13 + 40 + 13 columns and then 8 for " 100004 ", 74 in all. The next text
         // needs 19, which makes 93, so it moves to row 2 whole, its leading blank included.
         c.printText("Transferring ", ITEM_JOIN);
         dots(c, 40);
         c.printText("HP-IB error #", ITEM_JOIN);
         c.printSingle(100004, ITEM_JOIN);
         c.printText(" detected on line #", ITEM_JOIN);
         c.printInt32(99, ITEM_JOIN);
       },
       {"Transferring " + repeated('.', 40) + "HP-IB error # 100004", " detected on line # 99"}},
      {"a full row of the widest screen keeps its place",
       // Column 256 stands past the last column of a 255-column row.
       [](Console& c) {
         c.printText(repeated('w', 255), ITEM_JOIN);
         c.printText("x", ITEM_END_LINE);
       },
       {repeated('w', 255), "x"},
       {.rows = 5, .columns = 255}},
  };
  for (const ScreenCase& c : cases) expectScreen(c);
}

TEST(ConsoleScreen, EachDotIsOneByteAndTheCursorStaysAfterTheLast) {
  // A 1 GiB transfer prints half a million dots: no cursor addressing
  // between them while they stay on the row, and one send each.
  ConsoleOnScreen on;
  on.console.printText("Transferring ", ITEM_JOIN);
  dots(on.console, 67);
  const std::vector<std::string>& pieces = on.terminalSink.pieces;
  // The 13 columns of text and these 67 dots fill the row exactly. A cursor sequence sent between
  // dots, or two dots joined in one send, would leave fewer than 67 single "." pieces at the end.
  EXPECT_EQ(std::count(pieces.end() - 67, pieces.end(), "."), 67);
  // Of these 85 dots, 80 fill row 2 and 5 go on row 3, which leaves the cursor at column 6.
  dots(on.console, 85);
  on.console.finish();
  EXPECT_EQ(on.screen.cursor().row, 3);
  EXPECT_EQ(on.screen.cursor().column, 6);
}

TEST(ConsoleScreen, BytesShowAsTheirGlyphsOrActAsTheControlTable) {
  auto printed = [](std::vector<std::string> items) {
    // The items are captured by copy, because the function runs from expectScreen, long after the
    // parameter is gone.
    return [items](Console& c) {
      for (std::string_view item : items) {
        const bool join = !item.empty() && item.front() == '+';
        if (join) item.remove_prefix(1);
        c.printText(item, join ? ITEM_JOIN : ITEM_END_LINE);
      }
    };
  };
  // "+" before an item: it joins; else it ends its line.
  const ScreenCase cases[] = {
      {"byte 0 and other glyphs", printed({std::string("a\x00" "b\x01\x1b\x7f\xb0\xe1\xff"sv)}), {"a b☺←⌂░ß\u00a0"}},
      {"tab to the next column 8k+1", printed({"a\tb", "12345678\tc"}), {"a       b", "12345678        c"}},
      {"11 goes home", printed({"line1", "+\x0bX"}), {"Xine1"}},
      {"12 clears the window", printed({"one", "two", "+\x0cX"}), {"X", ""}},
      {"29 and 28 move left and right", printed({"+ab\x1dX\x1c\x1cY"}), {"aX  Y"}},
      {"30 and 31 move up and down", printed({"+a\rb\x1eX\x1fY"}), {"aX", "b Y"}},
      {"28 at the end of a row goes to the next one", printed({"+" + repeated('x', 80) + "\x1cY"}),
       {repeated('x', 80), "Y"}},
      {"29 at column 1 goes to the row above", printed({"a", "+\x1dZ"}), {"a" + repeated(' ', 78) + "Z", ""}},
      {"direct writes show glyphs and do not take controls",
       [](Console& c) {
         // The sv suffix keeps the bytes from the zero on, which a plain C string would lose. Byte
         // 0 shows as a blank and byte 13 as a note, where printText would take 13 as a control.
         c.writeDirect("STOP\x00\x0d"sv);
         c.newLineDirect();
         c.printText("next", ITEM_END_LINE);
       },
       {"STOP ♪", "next"}},
  };
  for (const ScreenCase& c : cases) expectScreen(c);
}

TEST(ConsoleScreen, TheBellSoundsAndShowsNothing) {
  ConsoleOnScreen on;
  on.console.soundBell();
  // Byte 7 through printText rings as soundBell() does, hence two bells, and it leaves no glyph on
  // the row.
  on.console.printText("\x07", ITEM_END_LINE);
  EXPECT_EQ(on.screen.bells(), 2);
  EXPECT_EQ(on.screen.rowText(1), "");
}

TEST(ConsoleScreen, TheWindowScrollsAndTheLastRowStays) {
  // With 5 rows the window is rows 1 to 4. The line ends of L4, L5 and L6 each scroll it once, so
  // L1 to L3 are gone and row 4 is empty. The text shown before puts KEEP on row 5, outside the
  // window, and sends the cursor home so that printing starts on row 1.
  expectScreen({"six lines in a window of four",
                [](Console& c) {
                  for (const char* line : {"L1", "L2", "L3", "L4", "L5", "L6"}) c.printText(line, ITEM_END_LINE);
                },
                {"L4", "L5", "L6", "", "KEEP"},
                {.rows = 5, .shownBefore = "\x1b[5;1HKEEP\x1b[H"}});
}

TEST(ConsoleScreen, OutputStartsWhereTheTerminalsCursorStands) {
  const auto hello = [](Console& c) { c.printText("hello", ITEM_JOIN); };
  // In the second case five line ends on five rows have already pushed r1 off and left the cursor
  // on row 5, below the window. The window then scrolls r2 away to make room for "hello" on row 4.
  const ScreenCase cases[] = {
      {"after text on the row", hello, {"abchello"}, {.shownBefore = "abc"}},
      {"on the last row: the window scrolls first",
       hello,
       {"r3", "r4", "$ run", "hello", ""},
       {.rows = 5, .shownBefore = "r1\r\nr2\r\nr3\r\nr4\r\n$ run\r\n"}},
  };
  for (const ScreenCase& c : cases) expectScreen(c);
}

TEST(ConsoleScreen, TheEndGivesTheWindowBack) {
  // Key labels shown, the cursor an underline, the window scrolled: the
  // end blanks the labels, gives back the whole screen as the scroll region
  // and the terminal's own visible cursor, and restores the modes, however
  // often it is called.
  ConsoleOnScreen on({.rows = 5, .shownBefore = "\x1b[5;1HLAST\x1b[H"});
  // Five lines in a window of four rows scroll it twice: "top" and L2 go, L3 is on row 1, and
  // "ready" lands on row 4.
  for (const char* line : {"top", "L2", "L3", "L4", "L5"}) on.console.printText(line, ITEM_END_LINE);
  on.console.printText("ready", ITEM_JOIN);
  on.console.screen().drawLastRow("1       2");
  // The labels were drawn directly, not by a key, so the state that says they are shown is set by
  // hand to match.
  on.console.mutableState().keyLabelsShown = true;
  on.console.screen().showCursor(CursorShape::UNDERLINE);
  on.console.finish();
  // The second call must leave the screen as the first did; restoreModes() is still run each time,
  // which the count of 2 below checks.
  on.console.finish();
  EXPECT_EQ(on.screen.rowText(4), "ready");
  EXPECT_EQ(on.screen.rowText(5), "");
  const TerminalCursor cursor = on.screen.cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.style, CursorStyle::BLOCK);
  // Just after the five letters of "ready": the end puts the cursor back where the output stopped,
  // not on the row it blanked.
  EXPECT_EQ(cursor.row, 4);
  EXPECT_EQ(cursor.column, 6);
  EXPECT_EQ(on.restores, 2);
  // The whole screen scrolls again: a line feed on the last row pushes the
  // first row off.
  const size_t scrolled = on.screen.scrolledOff().size();
  // Fed straight to the screen, past the console. Were the scroll region still rows 1 to 4, a line
  // feed on row 5 would push nothing off.
  on.screen.feed("\x1b[5;1H\n");
  ASSERT_EQ(on.screen.scrolledOff().size(), scrolled + 1);
  EXPECT_EQ(on.screen.scrolledOff().back(), "L3");
}

TEST(ConsoleScreen, TheCursorsShapeIsSetAsTheTerminalTakesItAndGivenBack) {
  struct ShapeCase {
    TerminalKind kind;
    std::string underline, block, terminalsOwn;
  };
  const ShapeCase cases[] = {
      {TerminalKind::XTERM_LIKE, "\x1b[3 q", "\x1b[1 q", "\x1b[0 q"},
      {TerminalKind::LINUX_CONSOLE, "\x1b[?2c", "\x1b[?4c", "\x1b[?0c"},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.underline);
    ConsoleOnScreen on({.kind = c.kind});
    // A reference to the sink's growing record, so each search below sees what was sent up to that
    // point.
    const std::string& sent = on.terminalSink.bytes;
    on.console.screen().showCursor(CursorShape::UNDERLINE);
    // The console may hold its output back, so it is flushed before the record is searched.
    on.console.flush();
    EXPECT_NE(sent.find(c.underline), std::string::npos);
    on.console.screen().showCursor(CursorShape::BLOCK);
    on.console.flush();
    EXPECT_NE(sent.find(c.block), std::string::npos);
    // The terminal's own shape must not have been sent at any time before the end; only finish()
    // gives it back.
    EXPECT_EQ(sent.find(c.terminalsOwn), std::string::npos);
    on.console.finish();
    EXPECT_NE(sent.find(c.terminalsOwn), std::string::npos);
  }
}

}  // namespace
