// The escape sequences that draw the screen, appended to the terminal's
// output buffer. Nothing here keeps state or touches the terminal itself.
// Every byte sequence the program sends to the terminal:
//
//   ESC [ 6 n            ask for the cursor's position; the terminal answers
//                        ESC [ row ; column R on its input
//   ESC [ t ; b r        scroll region rows t to b (the text window); the
//                        cursor goes home, so a position always follows
//   ESC [ r              scroll region back to the whole screen
//   ESC [ row ; col H    cursor to row and column
//   ESC D                index: cursor one row down; at the bottom of the
//                        scroll region the region scrolls up one row and
//                        its new bottom row is blank
//   ESC [ 2 K            blank the cursor's row
//   ESC [ ? 25 l / h     hide / show the cursor
//   ESC [ n SP q         cursor shape on xterm-like terminals: 3 blinking
//                        underline, 1 blinking block, 0 the terminal's own
//   ESC [ ? n c          cursor shape on the Linux console: 2 underline,
//                        4 lower half block, 0 the console's own
//   BEL (7)              the bell
//   UTF-8 of a glyph     the picture of one byte of the PC character set;
//                        the only other bytes the screen ever receives
#pragma once

#include <cstdint>

#include "console/output_buffer.h"
#include "runtime/text.h"

enum class CursorShape { UNDERLINE, BLOCK, TERMINAL_DEFAULT };
// Which cursor-shape sequences the terminal takes.
enum class TerminalKind { XTERM_LIKE, LINUX_CONSOLE };

constexpr TextView CURSOR_POSITION_QUERY = "\x1b[6n";

// Rows and columns from 1.
void terminalMoveCursor(OutputBuffer& out, int row, int column);
void terminalSetScrollRegion(OutputBuffer& out, int top, int bottom);
void terminalResetScrollRegion(OutputBuffer& out);
// Cursor one row down; at the scroll region's bottom the region scrolls up.
void terminalIndex(OutputBuffer& out);
void terminalEraseRow(OutputBuffer& out);
void terminalShowCursor(OutputBuffer& out, bool shown);
void terminalCursorShape(OutputBuffer& out, TerminalKind kind, CursorShape shape);
void terminalBell(OutputBuffer& out);
// The byte's picture in the PC character set.
void terminalGlyph(OutputBuffer& out, uint8_t byte);
