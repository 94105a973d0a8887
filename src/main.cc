// cpy-qvx: copies a hardcopy from a QVX instrument over the IEEE 488 bus into
// a file. It takes no arguments; the bus interface is chosen by QVX_INTERFACE.
#include "console/console.h"
#include "transfer/breaks.h"
#include "transfer/sequence.h"

int main() {
  installBreakHandlers();
  consoleStart();
  runProgram();
}
