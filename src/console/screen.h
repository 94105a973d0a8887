// The screen: the terminal's window as the program draws it. ConsoleState's
// cursor is the truth and the terminal is its picture: every byte lands at
// that cursor by the program's own placement, line breaks and scrolling,
// never by the terminal's wrapping. The text window, rows windowTop to
// windowBottom, is the terminal's scroll region; the last row is written
// only by drawLastRow.
//
// Drawing is collected in the terminal's output buffer and sent by the
// console's flush, which every print operation and every key wait calls.
// The cursor is hidden while anything is drawn and shown only by
// showCursor.
#pragma once

#include <cstdint>

#include "console/console_state.h"
#include "console/output_buffer.h"
#include "console/terminal_sequences.h"
#include "runtime/text.h"

class Screen {
 public:
  Screen(ConsoleState& state, OutputBuffer& terminal) : state_(state), out_(terminal) {}
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Takes over the terminal's window: the cursor at row and column (from 1,
  // as the terminal reported it; on the last row it moves up to
  // windowBottom and the window scrolls before the first output), the
  // scroll region set, the cursor hidden. The state's geometry must be
  // filled.
  void start(int row, int column, TerminalKind kind);
  // Gives the window back: the key-label row blanked when shown, the whole
  // screen as scroll region, the cursor where output left it, visible, in
  // the terminal's own shape. System calls only; a second call does nothing.
  void finish();
  bool shown() const { return picture_.shown && !picture_.finished; }

  // Bytes by the screen's rules: printable bytes as glyphs at the cursor;
  // the bell, tab, line feed and carriage return, and 11, 12, 28 to 31 as
  // cursor and window controls.
  void putBytes(TextView bytes);
  // Every byte as its glyph, control bytes included (the input line's echo).
  void putGlyphs(TextView bytes);
  // Column 1 of the next row; at windowBottom the window scrolls instead.
  void newLine();
  // Moves the cursor within the window; column may be screenWidth + 1.
  void moveCursor(uint8_t row, uint16_t column);
  // How many times the window has scrolled: a line drawn on the screen moves
  // up one row with each.
  uint32_t scrollCount() const { return picture_.scrolls; }
  // The bell, sent at once.
  void bell();

  // Shows the cursor at its place (a full row shows it on the last column).
  void showCursor(CursorShape shape);
  void hideCursor();

  // The screen's last row: the bytes as glyphs from column 1, the rest of
  // the row blank. The cursor stays where it is.
  void drawLastRow(TextView bytes);
  void blankLastRow();

 private:
  // What the terminal shows of the model.
  struct Picture {
    bool shown = false;  // a terminal is drawn on
    bool finished = false;
    bool scrollFirst = false;  // the cursor stood on the last row at start
    int startRow = 1;
    int startColumn = 1;
    bool cursorKnown = false;  // the terminal's cursor stands at row, column
    int row = 0;
    int column = 0;
    bool cursorShown = false;
    bool shapeChanged = false;
    CursorShape shape = CursorShape::TERMINAL_DEFAULT;
    uint32_t scrolls = 0;
  };
  struct ControlByte {
    uint8_t byte;
    void (Screen::*effect)();
  };
  static const ControlByte CONTROLS[];
  static const ControlByte* controlOf(uint8_t byte);

  void noteTerminalCursor(int row, int column);
  void scrollWindow();
  void beginDrawing();
  void moveTerminalCursor(int row, int column);
  void nextRow();
  void placeGlyph(uint8_t byte);
  void tab();
  void windowHome();
  void clearWindow();
  void cursorRight();
  void cursorLeft();
  void cursorUp();
  void cursorDown();
  void eraseLastRow();

  ConsoleState& state_;
  OutputBuffer& out_;
  TerminalKind kind_ = TerminalKind::XTERM_LIKE;
  Picture picture_;
};
