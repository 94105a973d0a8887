// The key-label line on the screen's last row: one field of 8 columns for
// each function key from key 1, screenWidth / 8 of them. No key has a label
// text, so a field is the key's number followed by blanks to its end.
#pragma once

#include <cstdint>

#include "console/console_state.h"
#include "console/screen.h"
#include "runtime/text.h"

Text keyLabelLine(uint8_t screenWidth);

// Shows the line and sets keyLabelsShown, or, when it is shown, blanks the
// row and clears the flag. It stays shown until then or the program's end.
void toggleKeyLabels(Screen& screen, ConsoleState& state);
