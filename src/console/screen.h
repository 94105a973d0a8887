// The screen: the terminal's window as the program draws it. ConsoleState's
// cursor is the truth and the terminal is its picture: every byte lands at
// that cursor by the program's own placement, line breaks and scrolling,
// never by the terminal's wrapping. The text window, rows windowTop to
// windowBottom, is the terminal's scroll region; the last row is written
// only by screenDrawLastRow.
//
// Drawing is collected and sent by consoleFlush (console.h), which every
// print operation and every key wait calls. The cursor is hidden while
// anything is drawn and shown only by screenShowCursor.
#pragma once

#include <cstdint>

#include "console/terminal.h"
#include "runtime/text.h"

// Takes over the terminal's window: the cursor at row and column (from 1,
// as the terminal reported it; on the last row it moves up to windowBottom
// and the window scrolls before the first output), the scroll region set,
// the cursor hidden. ConsoleState's geometry must be filled.
void screenStart(int row, int column);
// Gives the window back: the key-label row blanked when shown, the whole
// screen as scroll region, the cursor where output left it, visible, in the
// terminal's own shape. System calls only; a second call does nothing.
void screenFinish();
bool screenShown();

// Bytes by the screen's rules: printable bytes as glyphs at the cursor; the
// bell, tab, line feed and carriage return, and 11, 12, 28 to 31 as cursor
// and window controls.
void screenPutBytes(TextView bytes);
// Every byte as its glyph, control bytes included (the input line's echo).
void screenPutGlyphs(TextView bytes);
// Column 1 of the next row; at windowBottom the window scrolls instead.
void screenNewLine();
// Moves the cursor within the window; column may be screenWidth + 1.
void screenMoveCursor(uint8_t row, uint16_t column);
// How many times the window has scrolled: a line drawn on the screen moves
// up one row with each.
uint32_t screenScrollCount();

// Shows the cursor at its place (a full row shows it on the last column).
void screenShowCursor(CursorShape shape);
void screenHideCursor();

// The screen's last row: the bytes as glyphs from column 1, the rest of the
// row blank. The cursor stays where it is.
void screenDrawLastRow(TextView bytes);
void screenBlankLastRow();
