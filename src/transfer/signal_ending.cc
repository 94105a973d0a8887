#include "transfer/signal_ending.h"

#include "transfer/run_console.h"
#include "transfer/trap.h"

void endRunOnSignal(SignalKind kind) {
  writeDirect("*Break*");
  endAfterSignal(kind);
}

void finishRunOnSignal() { consoleFinish(); }
