// cpy-qvx: copies a hardcopy from a QVX instrument over the IEEE 488 bus into
// a file. It takes no arguments but --help and --version; the bus interface
// is chosen by QVX_INTERFACE.
#include "command_line.h"
#include "console/console.h"
#include "runtime/breaks.h"
#include "runtime/standard_streams.h"
#include "transfer/sequence.h"
#include "transfer/signal_ending.h"

int main(int argc, char** argv) {
  openClosedStandardStreams();
  if (const auto status = answerCommandLine(argc, argv)) return *status;
  installBreakHandlers(endRunOnSignal, finishRunOnSignal);
  consoleStart();
  runProgram();
}
