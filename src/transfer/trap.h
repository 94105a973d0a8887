// Statements, the error trap and the ends of the program.
//
// The program is written as a sequence of statements, each run by
// statement(line, body). An error raised inside a body (raiseError, or a
// failing file or input operation) abandons the rest of that body and goes
// to the error trap. The trap either passes over the error (53, "File not
// found"), so that statement() returns and the caller goes on with its next
// statement, or prints its report and stops the program.
//
// A report's words travel with the failure: the raise carries them
// (RaisedError::words: a file's names and cause, a bus operation's own
// words, which the bus check raises with), the trap builds the report's
// one hint line from them and hands that line on as an argument to the
// end steps, which write it once the files are closed, with what the
// image's file kept. Nothing on the way keeps the words for a later reader.
#pragma once

#include <cstdint>

#include "bus/error_state.h"
#include "runtime/breaks.h"
#include "runtime/raise.h"
#include "runtime/text.h"

constexpr int32_t STARTUP_LINE_NUMBER = 0;
constexpr int32_t MAIN_LINE_NUMBER = 99;
// The error number that stands for a bus failure, kept as the program kept
// it: a single-precision value, rounded to a 16-bit integer where used.
constexpr float BUS_ERROR_TRAP = 255.0f;
constexpr TextView MODULE_NAME = "CPY-QVX";

// Arms the trap. It reads the bus report's fields from errorState.
void installErrorTrap(const BusErrorState& errorState);

// Hands a raised error to the trap, or, when the trap is not armed, prints
// the default error report and ends. Returns only after the trap resumed.
void trapRaisedError(const RaisedError& raised, int32_t line);

// Ends the run before a statement when SIGTERM or SIGHUP has been noted.
void beforeStatement();

// Runs one statement. Returns when the body completed, or when the trap
// passed over the error the body raised.
template <class Body>
void statement(int32_t line, Body&& body) {
  beforeStatement();
  try {
    body();
  } catch (const RaisedError& raised) {
    trapRaisedError(raised, line);
  }
}

// Ends after the quit answer or "Done.": files closed, terminal restored,
// exit status 0.
[[noreturn]] void endNormally();
// The end steps after a signal of that kind: files closed, the end prompt
// after an interrupt only, terminal restored, and once the files are
// closed the hint that says what they kept. A signal that comes while a
// report is printed or its files are closed ends that report's run: its
// line comes first, the break's after it.
[[noreturn]] void endAfterSignal(SignalKind kind);
