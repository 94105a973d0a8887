#include "listing/found_instrument.h"

std::string listingLine(const FoundInstrument& found) {
  return found.setting + "  " + found.identity + "\n";
}

std::string identityText(TextView answer) {
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
    answer.remove_suffix(1);
  if (answer.empty()) return std::string(NO_IDENTITY);
  std::string text;
  for (char c : answer.substr(0, IDENTITY_LIMIT))
    text += c >= ' ' && c <= '~' ? c : '?';
  return text;
}
