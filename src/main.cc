// cpy-qvx: copies a hardcopy from a QVX instrument over the IEEE 488 bus into
// a file. Its arguments are in command_line.h; the bus interface is chosen by
// QVX_INTERFACE.
#include "command_line.h"
#include "console/system_ports.h"
#include "runtime/breaks.h"
#include "runtime/standard_streams.h"
#include "transfer/run_console.h"
#include "transfer/sequence.h"
#include "transfer/signal_ending.h"

int main(int argc, char** argv) {
  openClosedStandardStreams();
  const CommandLine commandLine = readCommandLine(argc, argv);
  if (commandLine.answer != nullptr) return commandLine.answer();
  if (commandLine.refused) return refuseCommandLine(commandLine);
  SystemPorts ports;
  Console console(ports);
  useRunConsole(console);
  installBreakHandlers(endRunOnSignal, finishRunOnSignal);
  consoleStart();
  answerFileNamePrompt(commandLine);
  runProgram();
}
