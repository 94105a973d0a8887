// How the run ends on a signal, handed to the runtime's break handling at
// start-up (installBreakHandlers).
#pragma once

#include "runtime/breaks.h"

// "*Break*" by direct write, then the end steps of a stop: files closed with
// every byte taken, the end prompt after an interrupt, terminal restored.
[[noreturn]] void endRunOnSignal(SignalKind kind);
// What a second signal during those steps still does: restore the terminal.
void finishRunOnSignal();
