#include "transfer/signal_ending.h"

#include <signal.h>
#include <unistd.h>

#include "console/console.h"
#include "transfer/trap.h"

void endRunOnSignal(SignalKind kind) {
  static volatile sig_atomic_t ending = 0;
  if (ending) {
    consoleFinish();
    _exit(0);
  }
  ending = 1;
  writeDirect("*Break*");
  endProgram(kind == SignalKind::INTERRUPT);
}
