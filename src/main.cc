// cpy-qvx: copies a hardcopy from a QVX instrument over the IEEE 488 bus into
// a file. It takes no arguments; the bus interface is chosen by QVX_INTERFACE.
#include "console/console.h"
#include "runtime/breaks.h"
#include "runtime/standard_streams.h"
#include "transfer/sequence.h"
#include "transfer/signal_ending.h"

int main() {
  openClosedStandardStreams();
  installBreakHandlers(endRunOnSignal, finishRunOnSignal);
  consoleStart();
  runProgram();
}
