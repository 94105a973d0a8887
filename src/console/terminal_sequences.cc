#include "console/terminal_sequences.h"

#include <cstring>

#include "runtime/glyphs.h"

namespace {

// Cursor shapes by terminal kind, in CursorShape order.
constexpr const char* CURSOR_SHAPES[2][3] = {
    {"\x1b[3 q", "\x1b[1 q", "\x1b[0 q"},
    {"\x1b[?2c", "\x1b[?4c", "\x1b[?0c"},
};

void appendText(OutputBuffer& out, const char* text) { out.append(text, std::strlen(text)); }

void appendNumber(OutputBuffer& out, int value) {
  char digits[12];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (length > 0) out.append(digits[--length]);
}

// ESC [ first ; second final
void appendTwoNumbers(OutputBuffer& out, int first, int second, char final) {
  appendText(out, "\x1b[");
  appendNumber(out, first);
  out.append(';');
  appendNumber(out, second);
  out.append(final);
}

}  // namespace

void terminalMoveCursor(OutputBuffer& out, int row, int column) { appendTwoNumbers(out, row, column, 'H'); }

void terminalSetScrollRegion(OutputBuffer& out, int top, int bottom) {
  appendTwoNumbers(out, top, bottom, 'r');
}

void terminalResetScrollRegion(OutputBuffer& out) { appendText(out, "\x1b[r"); }

void terminalIndex(OutputBuffer& out) { appendText(out, "\x1b" "D"); }

void terminalEraseRow(OutputBuffer& out) { appendText(out, "\x1b[2K"); }

void terminalShowCursor(OutputBuffer& out, bool shown) { appendText(out, shown ? "\x1b[?25h" : "\x1b[?25l"); }

void terminalCursorShape(OutputBuffer& out, TerminalKind kind, CursorShape shape) {
  appendText(out, CURSOR_SHAPES[static_cast<int>(kind)][static_cast<int>(shape)]);
}

void terminalBell(OutputBuffer& out) { out.append('\a'); }

void terminalGlyph(OutputBuffer& out, uint8_t byte) {
  const Glyph& glyph = cp437Glyph(byte);
  out.append(glyph.bytes, glyph.length);
}
