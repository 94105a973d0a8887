// The console: everything printed to the operator, on the terminal's screen
// or, when standard output is redirected, as bytes. One ConsoleState for the
// whole run, filled by consoleStart.
#pragma once

#include <cstdint>

#include "runtime/text.h"

enum class ItemEnd { ITEM_JOIN, ITEM_END_LINE };
using enum ItemEnd;

struct ConsoleState {
  uint8_t cursorRow = 1;      // from 1
  uint16_t cursorColumn = 1;  // from 1; screenWidth + 1 means the row is full
  uint8_t screenWidth = 80;
  uint8_t screenRows = 25;
  uint8_t windowTop = 1;
  uint8_t windowBottom = 24;
  uint16_t outputColumn = 1;  // column of redirected standard output, from 1
  bool inputRedirected = false;
  bool outputRedirected = false;
  bool keyLabelsShown = false;
  uint8_t textAttribute = 7;
};

// Tests the standard streams for redirection, puts the terminal into the
// program's key mode, reads the screen's size and the cursor's place. Hints
// are held from now on when standard error is a terminal (runtime/hints.h).
void consoleStart();
// Blanks the key-label row when shown, restores the terminal's modes, scroll
// region and cursor shape, then writes the held hints below what the
// program drew. Safe to call more than once, and from the ending after a
// signal.
void consoleFinish();

const ConsoleState& consoleState();
// The same record for the console's own parts and the input line, which
// moves the cursor and switches keyLabelsShown.
ConsoleState& mutableConsoleState();

// Print one item: fit rule, its bytes, then a line end with ITEM_END_LINE.
// A number item is its number text and one trailing blank.
void printText(TextView text, ItemEnd end);
void printInt16(int16_t value, ItemEnd end);
void printInt32(int32_t value, ItemEnd end);
void printSingle(float value, ItemEnd end);

// Bytes by the screen's or the redirected output's byte rules, whichever
// standard output is, without the fit rule (the input line's prompt).
void outputBytes(TextView bytes);
// A line end (byte 13) by the same rules.
void outputLineEnd();
// Sends what the screen and the redirected output have collected. Every
// operation of this header ends with it; the input line's drawing (screen.h)
// and the key waits (keyboard.h) rely on it too.
void consoleFlush();

// Direct writes: the bytes go to standard output, redirected or not, with
// no fit rule, no control-byte table and no column count. Redirected, they
// are written unchanged; on the screen each shows as its glyph at the
// cursor, which moves past it as the terminal's own cursor would. System
// calls only: the ending after a signal uses them.
void writeDirect(TextView bytes);
void newLineDirect();
void soundBell();

// The end prompt of a stop: an empty line, "Hit any key to return to
// system", a short pause, type-ahead discarded, one key awaited without
// echo, and a line end. Only when both streams are the terminal.
void consoleEndPrompt();
