// Hints: the operator's lines on standard error, "cpy-qvx: WORDS", one line
// each. They say what went wrong and what to try; standard output never
// carries them.
//
// While the program draws on the terminal and standard error is that
// terminal too, a hint would land in the middle of the screen and be drawn
// over: such hints are held, and released once the terminal is given back,
// each on a line of its own below what the program drew. Otherwise a hint
// is written as it arises.
//
// A report (the error trap's, or the end after a break) gets exactly one
// hint. The layer that meets a failure knows it best, so its words travel
// with the failure, as values, from where it arose to that line: a call
// returns them in its outcome (runtime/outcome.h); a file operation raises
// with them (runtime/raise.h); a bus operation returns them and the bus
// check raises with them; the trap builds the report's line from the raised
// words and hands it to the end steps, which write it here once the files
// are closed. No layer keeps them in a variable for another to read.
#pragma once

#include <string>
#include <string_view>

// Writes "cpy-qvx: " and words as one line, or holds it (see above).
// Words may quote text from outside (the environment, a file name, a
// server's error): every character that could act on the terminal is shown
// as "?" (runtime/outside_text.h), so that it stays one line and moves no
// cursor.
void writeHint(std::string_view words);

// From now on hints are held, when standard error is a terminal.
void holdHintsAtTerminal();
// Writes the held hints and stops holding. atLineStart: the terminal's
// cursor stands at the start of an empty line; otherwise the first hint
// starts on a new line. Writing nothing when none is held; a second call
// does nothing more.
void releaseHints(bool atLineStart);
