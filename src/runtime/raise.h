// Raising an error number. A raised error abandons the rest of the current
// statement: it unwinds to the statement runner (trap.h), which hands it to
// the error trap.
#pragma once

#include <cstdint>
#include <string>

// The number, and the words of the layer that met the failure for the
// report's hint (empty when it has none: the report's own words serve).
// The trap takes the words from here alone.
struct RaisedError {
  int16_t number;
  std::string words;
};

// Raises error n when n is 1 to 255, and error 5 ("Illegal function call")
// for any other value. Never returns.
[[noreturn]] void raiseError(int16_t n, std::string words = {});
