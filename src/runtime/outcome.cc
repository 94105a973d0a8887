#include "runtime/outcome.h"

Outcome& Outcome::add(std::string_view more) {
  if (more.empty()) return *this;
  if (!words.empty()) words += ": ";
  words += more;
  return *this;
}

