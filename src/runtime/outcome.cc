#include "runtime/outcome.h"

Outcome& Outcome::add(std::string_view more) {
  if (more.empty()) return *this;
  if (!words.empty()) words += ": ";
  words += more;
  return *this;
}

Outcome& Outcome::lead(std::string_view before) {
  if (before.empty()) return *this;
  words = words.empty() ? std::string(before) : std::string(before) + ": " + words;
  return *this;
}
