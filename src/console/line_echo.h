// The input line's picture on the screen, drawn from line_editor's changes
// (input_line.h gives the order of the input side). The line is drawn from
// the cell where it began, wrapping at the right edge onto the following
// rows; when it grows past the window's bottom the window scrolls and the
// line's start moves up with it. Only the part a change names is drawn
// again, and cells that a deletion freed are blanked. Every byte shows as
// its glyph.
//
// With no screen (both standard streams redirected) nothing is drawn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console_state.h"
#include "console/line_editor.h"
#include "console/screen.h"
#include "runtime/text.h"

class LineEcho {
 public:
  // Begins a line at the screen's cursor, first moving to column 1 of the
  // next row when the cursor stands past the row's end.
  LineEcho(Screen& screen, const ConsoleState& state);

  // Draws what the change says of line, then puts the cursor at its place.
  void draw(const InputLine& line, const LineChange& change);
  // The screen's cursor to the line's cursor: on the byte at linePosition,
  // or right after the line's last byte when it is at the end.
  void placeCursor(const InputLine& line);
  // Shows the cursor while keys are awaited: a thin underline in
  // overwrite mode, a block in insert mode.
  void showCursor(const InputLine& line);
  void hideCursor();

 private:
  struct Cell {
    int row;
    int column;
  };
  int startRowNow() const;
  Cell cellOf(size_t position) const;
  Cell drawingCell(size_t position) const;
  size_t firstVisible() const;
  void putAt(size_t position, TextView bytes);
  void moveTo(Cell cell);
  int width() const { return state_.screenWidth; }

  Screen& screen_;
  const ConsoleState& state_;
  bool shown_;
  int startRow_ = 1;
  int startColumn_ = 1;
  uint32_t scrollsAtStart_ = 0;
};
