// The break and the termination signals.
//
// SIGINT is the break (the terminal sends it for Ctrl-C); SIGTERM and SIGHUP
// end the run the same way, without the end prompt. A signal that arrives
// while a bus operation waits for the instrument (inside a BusWait) ends the
// run at once, from the handler. Any other time it is only noted: the input
// line and the bus adapter take a noted break, and a noted termination ends
// the run before the next statement.
#pragma once

enum class SignalKind { NONE, INTERRUPT, TERMINATE };

void installBreakHandlers();
SignalKind pendingSignal();
// Readable while a signal is noted; poll it beside the keyboard.
int breakWakeFd();

// "*Break*" by direct write, then the end steps of a stop: files closed with
// every byte taken, the end prompt after an interrupt, terminal restored.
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
