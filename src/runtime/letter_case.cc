#include "runtime/letter_case.h"

#include <algorithm>

namespace {

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool sameIgnoringCase(TextView a, TextView b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

bool startsIgnoringCase(TextView text, TextView start) {
  return text.size() >= start.size() && sameIgnoringCase(text.substr(0, start.size()), start);
}
