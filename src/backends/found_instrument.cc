/*
 * Shapes an instrument's raw identification answer into bounded text and joins it to its setting
 * as one listing line.
 */
#include "backends/found_instrument.h"

#include "runtime/outside_text.h"

namespace {

// text cut to at most limit bytes, never inside a UTF-8 character.
std::string cutAt(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped: with limit 200, a three-byte character at 199 to 201
  // moves the cut back to 199.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string listingLine(const FoundInstrument& found) {
  return found.setting + "  " + found.identity + "\n";
}

std::string identityText(TextView answer) {
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
    answer.remove_suffix(1);
  if (answer.empty()) return std::string(NO_IDENTITY);
  return cutAt(neutralised(answer), IDENTITY_LIMIT);
}
