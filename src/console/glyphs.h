// The pictures of the PC character set (code page 437) as UTF-8. Every byte
// has a printable picture, so no byte drawn by its glyph can act as a
// terminal control.
#pragma once

#include <cstdint>

struct Glyph {
  char bytes[3];
  uint8_t length;
};

const Glyph& cp437Glyph(uint8_t byte);
