// A key as the input line takes it: either a character of the PC character
// set (what the typing keys, Enter, Backspace, Tab and Esc give) or an
// extended key, which gives no character.
#pragma once

#include <cstdint>

enum class KeyName : uint8_t {
  CHARACTER,  // code: the character
  DEL,
  LEFT,
  RIGHT,
  HOME,
  END,
  CTRL_LEFT,
  CTRL_RIGHT,
  CTRL_END,
  INS,
  UP,
  DOWN,
  PGUP,
  PGDN,
  CTRL_HOME,
  CTRL_PGUP,
  CTRL_PGDN,
  SHIFT_TAB,
  CTRL_2,
  FUNCTION,  // code, for these four: the key's number, 1 to 12
  SHIFT_FUNCTION,
  CTRL_FUNCTION,
  ALT_FUNCTION,
  ALT,  // code: the letter, digit, "-" or "=" held with Alt
  CTRL_BREAK,
  UNKNOWN,  // an extended key that has no name here
  NO_PICTURE,  // a character typed that the PC character set lacks
};

struct Key {
  KeyName name = KeyName::CHARACTER;
  uint8_t code = 0;  // 0 for keys that carry nothing
  friend constexpr bool operator==(Key, Key) = default;
};

constexpr Key characterKey(uint8_t character) { return {KeyName::CHARACTER, character}; }

constexpr uint8_t ESC_CHARACTER = 27;
constexpr uint8_t BACKSPACE_CHARACTER = 8;
