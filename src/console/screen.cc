#include "console/screen.h"

#include <algorithm>

const Screen::ControlByte Screen::CONTROLS[] = {
    {7, &Screen::bell},          {9, &Screen::tab},         {10, &Screen::nextRow},
    {11, &Screen::windowHome},   {12, &Screen::clearWindow}, {13, &Screen::nextRow},
    {28, &Screen::cursorRight},  {29, &Screen::cursorLeft},  {30, &Screen::cursorUp},
    {31, &Screen::cursorDown},
};

const Screen::ControlByte* Screen::controlOf(uint8_t byte) {
  if (byte >= 32) return nullptr;
  for (const ControlByte& control : CONTROLS) {
    if (control.byte == byte) return &control;
  }
  return nullptr;
}

void Screen::noteTerminalCursor(int row, int column) {
  picture_.cursorKnown = true;
  picture_.row = row;
  picture_.column = column;
}

void Screen::scrollWindow() {
  terminalMoveCursor(out_, state_.windowBottom, 1);
  terminalIndex(out_);
  noteTerminalCursor(state_.windowBottom, 1);
  ++picture_.scrolls;
}

void Screen::beginDrawing() {
  if (picture_.cursorShown) {
    terminalShowCursor(out_, false);
    picture_.cursorShown = false;
  }
  if (picture_.scrollFirst) {
    picture_.scrollFirst = false;
    scrollWindow();
  }
}

void Screen::moveTerminalCursor(int row, int column) {
  if (picture_.cursorKnown && picture_.row == row && picture_.column == column) return;
  terminalMoveCursor(out_, row, column);
  noteTerminalCursor(row, column);
}

void Screen::nextRow() {
  state_.cursorColumn = 1;
  if (state_.cursorRow < state_.windowBottom) {
    ++state_.cursorRow;
  } else {
    scrollWindow();
  }
}

void Screen::placeGlyph(uint8_t byte) {
  if (state_.cursorColumn > state_.screenWidth) nextRow();
  moveTerminalCursor(state_.cursorRow, state_.cursorColumn);
  terminalGlyph(out_, byte);
  ++state_.cursorColumn;
  // On the last column the terminal's cursor stays put, waiting to wrap;
  // the next glyph is placed by position, never by that wrap.
  if (picture_.column < state_.screenWidth) {
    ++picture_.column;
  } else {
    picture_.cursorKnown = false;
  }
}

void Screen::tab() {
  do {
    placeGlyph(' ');
  } while ((state_.cursorColumn - 1) % 8 != 0);
}

void Screen::windowHome() {
  state_.cursorRow = state_.windowTop;
  state_.cursorColumn = 1;
}

void Screen::clearWindow() {
  for (int row = state_.windowTop; row <= state_.windowBottom; ++row) {
    terminalMoveCursor(out_, row, 1);
    terminalEraseRow(out_);
  }
  picture_.cursorKnown = false;
  windowHome();
}

// 28 to 31 move within the window and never scroll; a full row counts as
// standing on its last column.
void Screen::cursorRight() {
  const int column = std::min<int>(state_.cursorColumn, state_.screenWidth);
  if (column < state_.screenWidth) {
    state_.cursorColumn = static_cast<uint16_t>(column + 1);
  } else if (state_.cursorRow < state_.windowBottom) {
    ++state_.cursorRow;
    state_.cursorColumn = 1;
  }
}

void Screen::cursorLeft() {
  const int column = std::min<int>(state_.cursorColumn, state_.screenWidth);
  if (column > 1) {
    state_.cursorColumn = static_cast<uint16_t>(column - 1);
  } else if (state_.cursorRow > state_.windowTop) {
    --state_.cursorRow;
    state_.cursorColumn = state_.screenWidth;
  }
}

void Screen::cursorUp() {
  if (state_.cursorRow > state_.windowTop) --state_.cursorRow;
}

void Screen::cursorDown() {
  if (state_.cursorRow < state_.windowBottom) ++state_.cursorRow;
}

void Screen::eraseLastRow() {
  terminalMoveCursor(out_, state_.screenRows, 1);
  terminalEraseRow(out_);
  picture_.cursorKnown = false;
}

void Screen::start(int row, int column, TerminalKind kind) {
  kind_ = kind;
  picture_.shown = true;
  row = std::clamp(row, 1, static_cast<int>(state_.screenRows));
  column = std::clamp(column, 1, static_cast<int>(state_.screenWidth));
  picture_.startRow = row;
  picture_.startColumn = column;
  if (row > state_.windowBottom) {
    row = state_.windowBottom;
    picture_.scrollFirst = true;
  }
  state_.cursorRow = static_cast<uint8_t>(row);
  state_.cursorColumn = static_cast<uint16_t>(column);
  terminalSetScrollRegion(out_, state_.windowTop, state_.windowBottom);
  terminalShowCursor(out_, false);
  picture_.cursorKnown = false;
}

void Screen::finish() {
  if (!picture_.shown || picture_.finished) return;
  picture_.finished = true;
  if (state_.keyLabelsShown) eraseLastRow();
  terminalResetScrollRegion(out_);
  if (picture_.scrollFirst) {
    terminalMoveCursor(out_, picture_.startRow, picture_.startColumn);
  } else {
    terminalMoveCursor(out_, state_.cursorRow, std::min<int>(state_.cursorColumn, state_.screenWidth));
  }
  if (picture_.shapeChanged) terminalCursorShape(out_, kind_, CursorShape::TERMINAL_DEFAULT);
  terminalShowCursor(out_, true);
  out_.flush();
}

void Screen::putBytes(TextView bytes) {
  if (!shown()) return;
  beginDrawing();
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (const ControlByte* control = controlOf(byte)) {
      (this->*control->effect)();
    } else {
      placeGlyph(byte);
    }
  }
}

void Screen::putGlyphs(TextView bytes) {
  if (!shown()) return;
  beginDrawing();
  for (const char c : bytes) placeGlyph(static_cast<uint8_t>(c));
}

void Screen::newLine() {
  if (!shown()) return;
  beginDrawing();
  nextRow();
}

void Screen::moveCursor(uint8_t row, uint16_t column) {
  state_.cursorRow = std::clamp(row, state_.windowTop, state_.windowBottom);
  state_.cursorColumn = std::clamp<uint16_t>(column, 1, static_cast<uint16_t>(state_.screenWidth + 1));
}

void Screen::bell() {
  terminalBell(out_);
  out_.flush();
}

void Screen::showCursor(CursorShape shape) {
  if (!shown()) return;
  if (picture_.scrollFirst) beginDrawing();
  moveTerminalCursor(state_.cursorRow, std::min<int>(state_.cursorColumn, state_.screenWidth));
  if (shape != picture_.shape) {
    terminalCursorShape(out_, kind_, shape);
    picture_.shape = shape;
    picture_.shapeChanged = true;
  }
  if (!picture_.cursorShown) terminalShowCursor(out_, true);
  picture_.cursorShown = true;
}

void Screen::hideCursor() {
  if (!shown() || !picture_.cursorShown) return;
  terminalShowCursor(out_, false);
  picture_.cursorShown = false;
}

void Screen::drawLastRow(TextView bytes) {
  if (!shown()) return;
  beginDrawing();
  eraseLastRow();
  for (size_t at = 0; at < bytes.size() && at < state_.screenWidth; ++at) {
    terminalGlyph(out_, static_cast<uint8_t>(bytes[at]));
  }
  picture_.cursorKnown = false;
}

void Screen::blankLastRow() {
  if (!shown()) return;
  beginDrawing();
  eraseLastRow();
}
