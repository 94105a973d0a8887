// The console: everything printed to the operator, on the terminal's screen
// or, when standard output is redirected, as bytes, and the keys read from
// the keyboard or redirected input. One object holds all of it: the state,
// the screen's picture, both output buffers and the type-ahead. It reaches
// the system only through its ports, so a test can hold one whole console
// on a recording sink and scripted keys.
#pragma once

#include <cstdint>

#include "console/console_ports.h"
#include "console/console_state.h"
#include "console/keyboard.h"
#include "console/output_buffer.h"
#include "console/screen.h"
#include "runtime/text.h"

enum class ItemEnd { ITEM_JOIN, ITEM_END_LINE };
using enum ItemEnd;

class Console {
 public:
  explicit Console(ConsolePorts& ports);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Opens the ports (redirections, the terminal in the program's key mode,
  // the screen's size and the cursor's place) and takes over the window.
  // Hints are held from now on when standard error is a terminal
  // (runtime/hints.h).
  void start();
  // Blanks the key-label row when shown, restores the terminal's modes,
  // scroll region and cursor shape, then writes the held hints below what
  // the program drew. Safe to call more than once, before start, and from
  // the ending after a signal.
  void finish();

  const ConsoleState& state() const { return state_; }
  // The same record for the input line, which moves the cursor and
  // switches keyLabelsShown.
  ConsoleState& mutableState() { return state_; }
  Screen& screen() { return screen_; }
  Keyboard& keyboard() { return keyboard_; }
  // Backspace's byte from the terminal (usually 127).
  uint8_t eraseByte() const { return eraseByte_; }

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
  // Bytes by the redirected output's rules, collected, whatever standard
  // output is (the typed line, which the screen showed as it was typed).
  void putRedirected(TextView bytes);
  // Sends what the screen and the redirected output have collected. Every
  // operation of this class ends with it, and every key wait begins with it.
  void flush();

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
  void endPrompt();

 private:
  void startScreen(const ConsoleFound& found);
  void putBytes(TextView bytes);
  void putLineEnd();
  void applyFitRule(size_t length);
  void printItem(TextView text, ItemEnd end);

  ConsolePorts& ports_;
  ConsoleState state_;
  OutputBuffer standardOutput_;
  OutputBuffer terminalOutput_;
  Screen screen_;
  Keyboard keyboard_;
  uint8_t eraseByte_ = 127;
};
