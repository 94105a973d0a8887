// What the console knows of itself for the whole run: the screen's geometry,
// the cursor, the redirections. The console holds one; the screen, the
// redirected output and the input line's echo read and move it.
#pragma once

#include <cstdint>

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
