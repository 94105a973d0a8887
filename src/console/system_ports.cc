#include "console/system_ports.h"

#include <unistd.h>

namespace {
constexpr size_t START_KEYS_ROOM = 256;
}  // namespace

// The cursor where the terminal says it stands; with no answer, as if on
// the last row.
void SystemPorts::findCursor(ConsoleFound& found) {
  int row = found.rows;
  int column = 1;
  char keys[START_KEYS_ROOM];
  size_t keysLength = 0;
  if (!terminal_.cursorReport(row, column, keys, keysLength, sizeof keys)) {
    row = found.rows;
    column = 1;
  }
  found.cursorRow = row;
  found.cursorColumn = column;
  found.keysAtStart.assign(keys, keysLength);
}

ConsoleFound SystemPorts::open() {
  ConsoleFound found;
  found.outputRedirected = isatty(1) == 0;
  found.inputRedirected = isatty(0) == 0;
  found.terminalFound = terminal_.open(!found.inputRedirected, !found.outputRedirected);
  found.kind = terminal_.kind();
  if (found.terminalFound) {
    terminal_.size(found.rows, found.columns);
    found.canDraw = terminal_.canDraw();
    if (found.canDraw) findCursor(found);
  }
  found.eraseByte = terminal_.eraseCharacter();
  return found;
}
