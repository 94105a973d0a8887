// A stand-in for the file layer's fileCloseAll in console_driver: it
// closes nothing, and raises an error once when asked to, which is how a
// file close that fails while the program ends reaches the trap.
#pragma once

#include <cstdint>

void failNextCloseAll(int16_t errorNumber);
