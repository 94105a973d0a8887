// The break and the termination signals, noted.
//
// SIGINT is the break (the terminal sends it for Ctrl-C); SIGTERM and SIGHUP
// end the run the same way, without the end prompt. The handler notes the
// signal and makes breakWakeFd() readable. A signal that arrives while a bus
// operation waits for the instrument (inside a BusWait) ends the run at once.
// Any other time it is only noted: the input line and the bus adapter take a
// noted break, and a noted termination ends the run before the next
// statement.
//
// How the run ends belongs to the layer that owns the end steps: it hands
// its ending to installBreakHandlers at start-up.
#pragma once

enum class SignalKind { NONE, INTERRUPT, TERMINATE };

// Ends the run after a signal of the given kind; does not return.
using SignalEnding = void (*)(SignalKind kind);

void installBreakHandlers(SignalEnding ending);
SignalKind pendingSignal();
// Readable while a signal is noted; poll it beside the keyboard.
int breakWakeFd();

// Runs the ending that installBreakHandlers was given.
[[noreturn]] void endOnSignal(SignalKind kind);
void endIfSignalled();
void endIfTerminated();

// Marks a wait for the instrument, in which a signal ends the run at once.
class BusWait {
 public:
  BusWait();
  ~BusWait();
  BusWait(const BusWait&) = delete;
  BusWait& operator=(const BusWait&) = delete;
};
