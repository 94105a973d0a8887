// Keys from redirected standard input: each byte is the key that gives that
// character (13 ends the line, 8 deletes, 9 tabs, 27 erases, 3 breaks), but
// a line feed that does not follow a carriage return ends the line as Enter
// does, since Linux text ends its lines with a line feed alone.
#pragma once

#include <cstdint>

#include "console/key.h"

// previous: the byte read before this one, across lines; 0 for the first.
Key redirectedKey(uint8_t byte, uint8_t previous);
