// The input line's keys, one at a time, made of the keyboard's bytes: from the
// terminal, decoded from the bytes of its escape sequences, or from
// redirected standard input, one byte a key but for UTF-8 characters with a
// picture (redirected_input.h). A begun escape sequence waits at most
// ESCAPE_WAIT_MS for its next byte and is then settled; nothing here blocks
// for the rest of one.
#pragma once

#include <cstdint>

#include "console/key_decoder.h"
#include "console/keyboard.h"
#include "runtime/text.h"

enum class KeyEvent : uint8_t {
  KEY,     // key holds the next key
  NONE,    // no key can be made of what has arrived so far (only without waiting)
  SIGNAL,  // a signal is noted (pendingSignal())
  END,     // redirected input ended, or the terminal is gone
};

struct NextKey {
  KeyEvent event = KeyEvent::NONE;
  Key key;
  int waitErrno = 0;  // END only: as InputByte's
};

class KeySource {
 public:
  // redirected: keys are the bytes of redirected standard input.
  // eraseByte: the terminal's Backspace.
  KeySource(Keyboard& keyboard, bool redirected, uint8_t eraseByte);

  // The next key. Without wait, only a key whose bytes have all arrived
  // already; with it, waits for one as long as it takes.
  NextKey next(bool wait);

 private:
  NextKey nextRedirected(bool wait);
  NextKey take(const DecodedKey& decoded);
  NextKey takeRedirected(const DecodedKey& decoded);

  Keyboard& keyboard_;
  bool redirected_;
  uint8_t eraseByte_;
  Text pending_;  // bytes not yet a whole key
};
