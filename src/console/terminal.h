// The terminal device: the screen and the keyboard, when standard output or
// standard input is one. It is found at start, put into the program's key
// mode (no echo, bytes one by one, Ctrl-C as SIGINT, every other key as its
// byte) and given back as it was found. What is drawn on it is made by
// terminal_sequences.h; this is only the device.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "console/descriptor_sink.h"
#include "console/terminal_sequences.h"

class Terminal {
 public:
  // Finds the terminal behind standard input and output: keys are read from
  // standard input when it is the terminal, the screen is standard output
  // when it is the terminal, else the terminal is reached through the other
  // stream or /dev/tty. Saves its modes and sets the key mode. False when
  // neither stream is a terminal.
  bool open(bool inputIsTerminal, bool outputIsTerminal);
  // A terminal was found and can be drawn on.
  bool canDraw() const { return writeFd_ >= 0; }
  // Gives the modes back. System calls only; a second call does nothing.
  void restoreModes();

  // The window's size, at most 255 each way; 80 by 25 when unknown.
  void size(uint8_t& rows, uint8_t& columns) const;
  // Asks where the cursor stands (from 1). Waits a fraction of a second for
  // the answer; false when none came. Every other byte that arrives
  // meanwhile is kept, in order, in others (at most capacity bytes).
  bool cursorReport(int& row, int& column, char* others, size_t& othersLength, size_t capacity);

  // The terminal's erase character at start (usually 127), for Backspace.
  uint8_t eraseCharacter() const;
  TerminalKind kind() const { return kind_; }
  // The screen's side of the terminal.
  OutputSink& output() { return output_; }

 private:
  void findDescriptors(bool inputIsTerminal, bool outputIsTerminal);
  void setKeyMode();
  bool collectCursorAnswer(char* bytes, size_t& length, size_t capacity, int& row, int& column,
                           size_t& start, size_t& end);

  int readFd_ = -1;
  int writeFd_ = -1;
  int modesFd_ = -1;  // the descriptor whose modes were changed
  termios saved_{};
  volatile bool modesChanged_ = false;
  TerminalKind kind_ = TerminalKind::XTERM_LIKE;
  DescriptorSink output_;
};
