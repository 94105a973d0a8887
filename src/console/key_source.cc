#include "console/key_source.h"

#include "console/key_decoder.h"
#include "console/keyboard.h"
#include "console/redirected_input.h"
#include "console/terminal.h"

namespace {

constexpr int WAIT_FOR_EVER = -1;
constexpr int NO_WAIT = 0;

// The redirected byte read before, for the whole run: the line feed of a
// CR LF pair may be the first byte of the next input.
uint8_t previousRedirected = 0;

NextKey eventOf(const InputByte& in) {
  switch (in.status) {
    case InputStatus::SIGNAL: return {KeyEvent::SIGNAL, {}};
    case InputStatus::END: return {KeyEvent::END, {}, in.waitErrno};
    default: return {KeyEvent::NONE, {}};
  }
}

}  // namespace

KeySource::KeySource(bool redirected)
    : redirected_(redirected), eraseByte_(terminalEraseCharacter()) {}

NextKey KeySource::next(bool wait) {
  if (redirected_) return nextRedirected(wait);
  for (;;) {
    const DecodedKey decoded = decodeKey(pending_, eraseByte_);
    if (decoded.match != KeyMatch::PARTIAL) return take(decoded);
    // A begun sequence waits only so long for its next byte.
    const int timeoutMs = !wait ? NO_WAIT : pending_.empty() ? WAIT_FOR_EVER : ESCAPE_WAIT_MS;
    const InputByte in = inputReadByte(timeoutMs);
    if (in.status == InputStatus::BYTE) {
      pending_ += static_cast<char>(in.byte);
    } else if (in.status != InputStatus::TIMEOUT || !wait) {
      return eventOf(in);
    } else if (!pending_.empty()) {
      return take(settleKey(pending_, eraseByte_));
    }
  }
}

NextKey KeySource::nextRedirected(bool wait) {
  for (;;) {
    const DecodedKey decoded = decodeRedirected(pending_, previousRedirected);
    if (decoded.match != KeyMatch::PARTIAL) return takeRedirected(decoded);
    const InputByte in = inputReadByte(wait ? WAIT_FOR_EVER : NO_WAIT);
    if (in.status == InputStatus::BYTE) {
      pending_ += static_cast<char>(in.byte);
    } else if (in.status == InputStatus::END && !pending_.empty()) {
      // A UTF-8 character cut off by the end: its bytes as they are.
      return takeRedirected(settleRedirected(pending_, previousRedirected));
    } else if (in.status != InputStatus::TIMEOUT || !wait) {
      return eventOf(in);
    }
  }
}

NextKey KeySource::takeRedirected(const DecodedKey& decoded) {
  previousRedirected = static_cast<uint8_t>(pending_[decoded.used - 1]);
  return take(decoded);
}

NextKey KeySource::take(const DecodedKey& decoded) {
  pending_.erase(0, decoded.used);
  return {KeyEvent::KEY, decoded.key};
}
