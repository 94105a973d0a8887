#include "console/screen.h"

#include <algorithm>

#include "console/console.h"

namespace {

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
} picture;

ConsoleState& console() { return mutableConsoleState(); }

void noteTerminalCursor(int row, int column) {
  picture.cursorKnown = true;
  picture.row = row;
  picture.column = column;
}

void scrollWindow() {
  terminalMoveCursor(console().windowBottom, 1);
  terminalIndex();
  noteTerminalCursor(console().windowBottom, 1);
  ++picture.scrolls;
}

void beginDrawing() {
  if (picture.cursorShown) {
    terminalShowCursor(false);
    picture.cursorShown = false;
  }
  if (picture.scrollFirst) {
    picture.scrollFirst = false;
    scrollWindow();
  }
}

void moveTerminalCursor(int row, int column) {
  if (picture.cursorKnown && picture.row == row && picture.column == column) return;
  terminalMoveCursor(row, column);
  noteTerminalCursor(row, column);
}

void newLine() {
  ConsoleState& s = console();
  s.cursorColumn = 1;
  if (s.cursorRow < s.windowBottom) {
    ++s.cursorRow;
  } else {
    scrollWindow();
  }
}

void placeGlyph(uint8_t byte) {
  ConsoleState& s = console();
  if (s.cursorColumn > s.screenWidth) newLine();
  moveTerminalCursor(s.cursorRow, s.cursorColumn);
  terminalGlyph(byte);
  ++s.cursorColumn;
  // On the last column the terminal's cursor stays put, waiting to wrap;
  // the next glyph is placed by position, never by that wrap.
  if (picture.column < s.screenWidth) {
    ++picture.column;
  } else {
    picture.cursorKnown = false;
  }
}

void tab() {
  do {
    placeGlyph(' ');
  } while ((console().cursorColumn - 1) % 8 != 0);
}

void windowHome() {
  console().cursorRow = console().windowTop;
  console().cursorColumn = 1;
}

void clearWindow() {
  for (int row = console().windowTop; row <= console().windowBottom; ++row) {
    terminalMoveCursor(row, 1);
    terminalEraseRow();
  }
  picture.cursorKnown = false;
  windowHome();
}

// 28 to 31 move within the window and never scroll; a full row counts as
// standing on its last column.
void cursorRight() {
  ConsoleState& s = console();
  const int column = std::min<int>(s.cursorColumn, s.screenWidth);
  if (column < s.screenWidth) {
    s.cursorColumn = static_cast<uint16_t>(column + 1);
  } else if (s.cursorRow < s.windowBottom) {
    ++s.cursorRow;
    s.cursorColumn = 1;
  }
}

void cursorLeft() {
  ConsoleState& s = console();
  const int column = std::min<int>(s.cursorColumn, s.screenWidth);
  if (column > 1) {
    s.cursorColumn = static_cast<uint16_t>(column - 1);
  } else if (s.cursorRow > s.windowTop) {
    --s.cursorRow;
    s.cursorColumn = s.screenWidth;
  }
}

void cursorUp() {
  if (console().cursorRow > console().windowTop) --console().cursorRow;
}

void cursorDown() {
  if (console().cursorRow < console().windowBottom) ++console().cursorRow;
}

struct ControlByte {
  uint8_t byte;
  void (*effect)();
};

constexpr ControlByte SCREEN_CONTROLS[] = {
    {7, soundBell},     {9, tab},          {10, newLine},      {11, windowHome}, {12, clearWindow},
    {13, newLine},      {28, cursorRight}, {29, cursorLeft},   {30, cursorUp},   {31, cursorDown},
};

void blankLastRow() {
  terminalMoveCursor(console().screenRows, 1);
  terminalEraseRow();
  picture.cursorKnown = false;
}

const ControlByte* controlOf(uint8_t byte) {
  if (byte >= 32) return nullptr;
  for (const ControlByte& control : SCREEN_CONTROLS) {
    if (control.byte == byte) return &control;
  }
  return nullptr;
}

}  // namespace

void screenStart(int row, int column) {
  ConsoleState& s = console();
  picture.shown = true;
  row = std::clamp(row, 1, static_cast<int>(s.screenRows));
  column = std::clamp(column, 1, static_cast<int>(s.screenWidth));
  picture.startRow = row;
  picture.startColumn = column;
  if (row > s.windowBottom) {
    row = s.windowBottom;
    picture.scrollFirst = true;
  }
  s.cursorRow = static_cast<uint8_t>(row);
  s.cursorColumn = static_cast<uint16_t>(column);
  terminalSetScrollRegion(s.windowTop, s.windowBottom);
  terminalShowCursor(false);
  picture.cursorKnown = false;
}

void screenFinish() {
  if (!picture.shown || picture.finished) return;
  picture.finished = true;
  const ConsoleState& s = console();
  if (s.keyLabelsShown) blankLastRow();
  terminalResetScrollRegion();
  if (picture.scrollFirst) {
    terminalMoveCursor(picture.startRow, picture.startColumn);
  } else {
    terminalMoveCursor(s.cursorRow, std::min<int>(s.cursorColumn, s.screenWidth));
  }
  if (picture.shapeChanged) terminalCursorShape(CursorShape::TERMINAL_DEFAULT);
  terminalShowCursor(true);
  terminalOutput().flush();
}

bool screenShown() { return picture.shown && !picture.finished; }

void screenPutBytes(TextView bytes) {
  if (!screenShown()) return;
  beginDrawing();
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (const ControlByte* control = controlOf(byte)) {
      control->effect();
    } else {
      placeGlyph(byte);
    }
  }
}

void screenPutGlyphs(TextView bytes) {
  if (!screenShown()) return;
  beginDrawing();
  for (const char c : bytes) placeGlyph(static_cast<uint8_t>(c));
}

void screenNewLine() {
  if (!screenShown()) return;
  beginDrawing();
  newLine();
}

void screenMoveCursor(uint8_t row, uint16_t column) {
  ConsoleState& s = console();
  s.cursorRow = std::clamp(row, s.windowTop, s.windowBottom);
  s.cursorColumn = std::clamp<uint16_t>(column, 1, static_cast<uint16_t>(s.screenWidth + 1));
}

uint32_t screenScrollCount() { return picture.scrolls; }

void screenShowCursor(CursorShape shape) {
  if (!screenShown()) return;
  if (picture.scrollFirst) beginDrawing();
  const ConsoleState& s = console();
  moveTerminalCursor(s.cursorRow, std::min<int>(s.cursorColumn, s.screenWidth));
  if (shape != picture.shape) {
    terminalCursorShape(shape);
    picture.shape = shape;
    picture.shapeChanged = true;
  }
  if (!picture.cursorShown) terminalShowCursor(true);
  picture.cursorShown = true;
}

void screenHideCursor() {
  if (!screenShown() || !picture.cursorShown) return;
  terminalShowCursor(false);
  picture.cursorShown = false;
}

void screenDrawLastRow(TextView bytes) {
  if (!screenShown()) return;
  beginDrawing();
  const ConsoleState& s = console();
  blankLastRow();
  for (size_t at = 0; at < bytes.size() && at < s.screenWidth; ++at) {
    terminalGlyph(static_cast<uint8_t>(bytes[at]));
  }
  picture.cursorKnown = false;
}

void screenBlankLastRow() {
  if (!screenShown()) return;
  beginDrawing();
  blankLastRow();
}
