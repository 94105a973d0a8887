// The break and the termination signals, noted.
//
// SIGINT is the break (the terminal sends it for Ctrl-C); SIGTERM and SIGHUP
// end the run the same way, without the end prompt. The handler does no
// more than note the signal and make breakWakeFd() readable; the run ends
// in the program's own flow. So every wait polls breakWakeFd() beside what
// it waits for (or is a call that the signal interrupts: the handlers are
// installed without SA_RESTART), and a wait that a signal cut short calls
// endIfSignalled() once whatever is in flight is left cleanly. A signal
// that arrives while nothing waits stays noted: the input line and the bus
// adapter take a noted break, and a noted termination ends the run before
// the next statement.
//
// How the run ends belongs to the layer that owns the end steps: it hands
// its ending and its last step to installBreakHandlers at start-up. The
// ending itself may wait (files, the terminal, the end prompt); a second
// signal during it cuts it short with the last step alone.
#pragma once

#include "runtime/deadline.h"

enum class SignalKind { NONE, INTERRUPT, TERMINATE };

// The end steps after a signal of the given kind; does not return.
using SignalEnding = void (*)(SignalKind kind);
// What a second signal during the ending still does (restore the terminal).
using SignalFinish = void (*)();

void installBreakHandlers(SignalEnding ending, SignalFinish finish);
SignalKind pendingSignal();
// The termination signal that was noted, by name: "SIGTERM" or "SIGHUP".
const char* terminationSignalName();
// Readable from the first signal on; poll it beside what a wait waits for,
// never read it.
int breakWakeFd();

// The first call notes the outcome (run_outcome.h) and runs the ending; a
// call during the ending (a second signal) runs the last step. Both then
// exit with the status of that first outcome.
[[noreturn]] void endOnSignal(SignalKind kind);
// A signal that the run has not acted on yet: while it runs, any noted
// signal; in the ending, a further one (which cuts the ending short).
bool signalNoted();
// Ends the run when signalNoted(). Returns when not, and during the last
// step, where a wait that a signal cuts short simply gives up.
void endIfSignalled();
void endIfTerminated();
// How long a write may wait for room: for ever while the run goes on (a
// signal ends that wait), a moment in the ending after a signal, where a
// stream or device that takes nothing more is given up.
Deadline outputDeadline();
// Only a signal that comes after this call makes breakWakeFd() readable
// and signalNoted() true.
void forgetWakeUps();
