// The input line: the operator's one line of input, and the top of the
// console's input side. That side reads from the bottom up:
//   keyboard     raw bytes from the console's keyboard input (the terminal
//                or redirected standard input), type-ahead, waits that a
//                signal ends
//   key_source   those bytes as keys: key_decoder for the terminal's escape
//                sequences, redirected_input for redirected bytes
//   line_editor  what each key does to the line; pure logic, no I/O
//                (text_item, the item taken from a finished line, likewise)
//   line_echo    the line's picture on the screen
//   input_line   all of them for one inputText, on the console's keyboard
//                and screen
#pragma once

#include "console/console.h"
#include "runtime/text.h"

// Shows the prompt and "? ", lets the operator type and edit a line, and
// gives back the one text item taken from it. The break key ends the
// program; the end of redirected input raises 62.
Text inputText(Console& console, TextView prompt);
