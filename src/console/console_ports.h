// What the console reaches the system through: which streams are the
// terminal, the terminal's size and cursor at start, where output goes and
// where keys come from. The program gives system_ports.h; tests give
// recording sinks and scripted keys.
#pragma once

#include <cstdint>

#include "console/keyboard_input.h"
#include "console/output_sink.h"
#include "console/terminal_sequences.h"
#include "runtime/text.h"

// What the console finds at its start.
struct ConsoleFound {
  bool inputRedirected = false;
  bool outputRedirected = false;
  bool terminalFound = false;  // either stream is a terminal
  bool canDraw = false;        // the terminal's screen can be written
  uint8_t rows = 25;           // the window's size, with a terminal
  uint8_t columns = 80;
  // Where the terminal's cursor stands, from 1 (when it can be drawn on):
  // as it reported, or column 1 of the last row when it did not.
  int cursorRow = 25;
  int cursorColumn = 1;
  // Keys that arrived around the cursor's report, in order.
  Text keysAtStart;
  uint8_t eraseByte = 127;  // Backspace from the terminal
  TerminalKind kind = TerminalKind::XTERM_LIKE;
};

class ConsolePorts {
 public:
  virtual ~ConsolePorts() = default;
  // Once, at the console's start: finds the terminal, puts it into the
  // program's key mode, and says what it found.
  virtual ConsoleFound open() = 0;
  virtual OutputSink& standardOutput() = 0;
  // The terminal's screen, whichever stream reaches it.
  virtual OutputSink& terminal() = 0;
  virtual KeyboardInput& keyboard() = 0;
  // Gives the terminal's modes back. System calls only; a second call, or
  // one before open, does nothing.
  virtual void restoreModes() = 0;
};
