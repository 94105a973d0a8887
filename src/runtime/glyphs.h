// The pictures of the PC character set (code page 437) as UTF-8. Every byte
// has a printable picture, so no byte drawn by its glyph can act as a
// terminal control. The way back, from a character that a UTF-8 terminal
// or a host file name holds to its byte, is here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "runtime/text.h"

struct Glyph {
  char bytes[3];
  uint8_t length;
};

const Glyph& cp437Glyph(uint8_t byte);

// The byte from 128 to 255 whose picture is codePoint. The pictures of the
// control bytes (0 to 31, 127) are not given back: typed or named, they
// would act as those controls.
std::optional<uint8_t> cp437HighByteOf(char32_t codePoint);

// The first character of UTF-8 text: COMPLETE with its code point and
// length, PARTIAL when the bytes so far begin one, INVALID when the first
// byte begins none (a lone continuation, an overlong form, a surrogate).
struct Utf8Character {
  enum Status : uint8_t { COMPLETE, PARTIAL, INVALID } status = INVALID;
  char32_t codePoint = 0;
  size_t length = 0;
};
Utf8Character readUtf8(TextView bytes);
