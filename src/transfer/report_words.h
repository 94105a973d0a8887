// The hint words of a report whose failure left none of its own
// (runtime/hints.h): what its number means here, what usually causes it and
// what to try; and the words of a break, which say what was kept.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/breaks.h"

// For "BASIC error # N" and the default report of error N.
std::string basicErrorWords(int16_t number);
// For "HP-IB error # CODE".
std::string busErrorWords(float code);
// After a break or a termination signal, once the files are closed: the
// bytes the output file kept, and where.
std::string breakWords(SignalKind kind);
