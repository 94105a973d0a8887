#include "runtime/raise.h"

void raiseError(int16_t n, std::string words) {
  if (n < 1 || n > 255) n = 5;
  throw RaisedError{n, std::move(words)};
}
