#include "console/redirected_input.h"

namespace {
constexpr uint8_t CARRIAGE_RETURN = 13;
constexpr uint8_t LINE_FEED = 10;
}  // namespace

Key redirectedKey(uint8_t byte, uint8_t previous) {
  // The line feed of a CR LF pair stays the ignored character 10.
  if (byte == LINE_FEED && previous != CARRIAGE_RETURN) return characterKey(CARRIAGE_RETURN);
  return characterKey(byte);
}
