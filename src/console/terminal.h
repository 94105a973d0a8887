// The terminal: the screen and the keyboard, when standard output or
// standard input is one. It is found at start, put into the program's key
// mode (no echo, bytes one by one, Ctrl-C as SIGINT, every other key as its
// byte) and given back as it was found. The escape sequences that draw the
// screen are made here, appended to terminalOutput(); terminal.cc lists
// every sequence the program sends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/output_buffer.h"

enum class CursorShape { UNDERLINE, BLOCK, TERMINAL_DEFAULT };

// Finds the terminal behind standard input and output: keys are read from
// standard input when it is the terminal, the screen is standard output
// when it is the terminal, else the terminal is reached through the other
// stream or /dev/tty. Saves its modes and sets the key mode. False when
// neither stream is a terminal.
bool terminalOpen(bool inputIsTerminal, bool outputIsTerminal);
// A terminal was found and can be drawn on.
bool terminalCanDraw();
// Gives the modes back. System calls only; a second call does nothing.
void terminalRestoreModes();

// The window's size, at most 255 each way; 80 by 25 when unknown.
void terminalSize(uint8_t& rows, uint8_t& columns);

// Asks where the cursor stands (from 1). Waits a fraction of a second for
// the answer; false when none came. Every other byte that arrives
// meanwhile is kept, in order, in others (at most capacity bytes).
bool terminalCursorReport(int& row, int& column, char* others, size_t& othersLength,
                          size_t capacity);

// The descriptor keys are read from, -1 without one.
int terminalReadFd();
// The terminal's erase character at start (usually 127), for Backspace.
uint8_t terminalEraseCharacter();

OutputBuffer& terminalOutput();

// Sequences, appended to terminalOutput(). Rows and columns from 1.
void terminalMoveCursor(int row, int column);
void terminalSetScrollRegion(int top, int bottom);
void terminalResetScrollRegion();
// Cursor one row down; at the scroll region's bottom the region scrolls up.
void terminalIndex();
void terminalEraseRow();
void terminalShowCursor(bool shown);
void terminalCursorShape(CursorShape shape);
void terminalBell();
// The byte's picture in the PC character set.
void terminalGlyph(uint8_t byte);
