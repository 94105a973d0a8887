// Keys from a terminal in raw mode: the escape sequences of xterm-compatible
// terminals and of the Linux console, turned into the keys of a PC keyboard.
//
// The decoder looks only at the bytes it is given and never waits. The caller
// keeps the bytes received so far, asks decodeKey about them, drops the bytes
// a complete or not-mine answer used, and on a partial answer reads on. When
// ESCAPE_WAIT_MS pass with nothing more, it asks settleKey instead, which
// answers complete: that is how a lone Esc becomes the Esc key.
#pragma once

#include <cstddef>

#include "console/key.h"
#include "runtime/text.h"

enum class KeyMatch : uint8_t {
  COMPLETE,  // key is what the first `used` bytes mean
  NOT_MINE,  // the first byte is a plain character: key is that character, used is 1
  PARTIAL,   // the bytes begin a sequence; nothing is used yet
};

struct DecodedKey {
  KeyMatch match = KeyMatch::PARTIAL;
  Key key;
  size_t used = 0;
};

// How long a begun sequence waits for its next byte before it is settled.
constexpr int ESCAPE_WAIT_MS = 100;
// A control sequence of this many bytes is noise, not a key: only fewer
// bytes can be partial.
constexpr size_t KEY_SEQUENCE_MAX = 32;

// The first key of `bytes`. eraseByte is the terminal's erase character; it,
// 127 and 8 are all Backspace (character 8). Empty bytes are partial. A
// UTF-8 character is the byte from 128 to 255 with its picture, else
// NO_PICTURE; a byte above ASCII that begins no UTF-8 character is itself.
DecodedKey decodeKey(TextView bytes, uint8_t eraseByte = 127);

// The UTF-8 character that bytes begin, as a UTF-8 terminal types it and
// redirected input carries it: complete as the byte from 128 to 255 of its
// picture (é is 130, as on the PC's keyboard) or as NO_PICTURE; partial
// while the bytes so far begin one; not mine, the first byte as it is, when
// they begin none.
DecodedKey decodeUtf8Character(TextView bytes);

// As decodeKey, but a partial answer is settled, for when nothing has followed
// within ESCAPE_WAIT_MS: a lone Esc is the Esc key, Esc and one byte is that
// byte held with Alt, and a longer cut-off sequence is an unknown key.
DecodedKey settleKey(TextView bytes, uint8_t eraseByte = 127);
