#include "console/line_echo.h"

#include <algorithm>

LineEcho::LineEcho(Screen& screen, const ConsoleState& state)
    : screen_(screen), state_(state), shown_(screen.shown()) {
  if (!shown_) return;
  const ConsoleState& s = state_;
  if (s.cursorColumn > s.screenWidth) screen_.newLine();
  // Settles the scroll still owed from start (the cursor stood on the last
  // row) before the line's place is taken.
  screen_.putGlyphs({});
  startRow_ = s.cursorRow;
  startColumn_ = s.cursorColumn;
  scrollsAtStart_ = screen_.scrollCount();
}

void LineEcho::draw(const InputLine& line, const LineChange& change) {
  if (!shown_) return;
  const TextView text = line.lineText;
  if (change.redrawTo > change.redrawFrom) {
    putAt(change.redrawFrom, text.substr(change.redrawFrom, change.redrawTo - change.redrawFrom));
  }
  if (change.blankCells > 0) putAt(text.size(), Text(change.blankCells, ' '));
  placeCursor(line);
}

void LineEcho::placeCursor(const InputLine& line) {
  if (!shown_) return;
  const size_t position = line.linePosition;
  moveTo(position == line.lineText.size() ? drawingCell(position) : cellOf(position));
}

void LineEcho::showCursor(const InputLine& line) {
  placeCursor(line);
  screen_.showCursor(line.insertMode ? CursorShape::BLOCK : CursorShape::UNDERLINE);
}

void LineEcho::hideCursor() { screen_.hideCursor(); }

// Each scroll of the window has moved the line one row up.
int LineEcho::startRowNow() const {
  return startRow_ - static_cast<int>(screen_.scrollCount() - scrollsAtStart_);
}

LineEcho::Cell LineEcho::cellOf(size_t position) const {
  const int index = startColumn_ - 1 + static_cast<int>(position);
  return {startRowNow() + index / width(), index % width() + 1};
}

// A position at the start of a row is reached from past the end of the row
// above, as the byte after a full row is: drawing there makes the new row,
// scrolling the window when the row above is its bottom.
LineEcho::Cell LineEcho::drawingCell(size_t position) const {
  const Cell cell = cellOf(position);
  if (position > 0 && cell.column == 1 && cell.row > state_.windowTop) {
    return {cell.row - 1, width() + 1};
  }
  return cell;
}

// The first position still in the window, once the line's start has
// scrolled off its top.
size_t LineEcho::firstVisible() const {
  const int hiddenRows = state_.windowTop - startRowNow();
  return hiddenRows > 0 ? static_cast<size_t>(hiddenRows * width() - (startColumn_ - 1)) : 0;
}

void LineEcho::putAt(size_t position, TextView bytes) {
  const size_t first = firstVisible();
  if (position < first) {
    const size_t hidden = std::min(first - position, bytes.size());
    bytes.remove_prefix(hidden);
    position += hidden;
  }
  if (bytes.empty()) return;
  moveTo(drawingCell(position));
  screen_.putGlyphs(bytes);
}

void LineEcho::moveTo(Cell cell) {
  const int row = std::clamp<int>(cell.row, state_.windowTop, state_.windowBottom);
  screen_.moveCursor(static_cast<uint8_t>(row), static_cast<uint16_t>(cell.column));
}
