#include "console/key_source.h"

#include "console/redirected_input.h"

namespace {

constexpr int WAIT_FOR_EVER = -1;
constexpr int NO_WAIT = 0;

NextKey eventOf(const InputByte& in) {
  switch (in.status) {
    case InputStatus::SIGNAL: return {KeyEvent::SIGNAL, {}};
    case InputStatus::END: return {KeyEvent::END, {}, in.waitErrno};
    default: return {KeyEvent::NONE, {}};
  }
}

}  // namespace

KeySource::KeySource(Keyboard& keyboard, bool redirected, uint8_t eraseByte)
    : keyboard_(keyboard), redirected_(redirected), eraseByte_(eraseByte) {}

NextKey KeySource::next(bool wait) {
  if (redirected_) return nextRedirected(wait);
  for (;;) {
    const DecodedKey decoded = decodeKey(pending_, eraseByte_);
    if (decoded.match != KeyMatch::PARTIAL) return take(decoded);
    // A begun sequence waits only so long for its next byte.
    const int timeoutMs = !wait ? NO_WAIT : pending_.empty() ? WAIT_FOR_EVER : ESCAPE_WAIT_MS;
    const InputByte in = keyboard_.readByte(timeoutMs);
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
    const DecodedKey decoded = decodeRedirected(pending_, keyboard_.previousRedirected());
    if (decoded.match != KeyMatch::PARTIAL) return takeRedirected(decoded);
    const InputByte in = keyboard_.readByte(wait ? WAIT_FOR_EVER : NO_WAIT);
    if (in.status == InputStatus::BYTE) {
      pending_ += static_cast<char>(in.byte);
    } else if (in.status == InputStatus::END && !pending_.empty()) {
      // A UTF-8 character cut off by the end: its bytes as they are.
      return takeRedirected(settleRedirected(pending_, keyboard_.previousRedirected()));
    } else if (in.status != InputStatus::TIMEOUT || !wait) {
      return eventOf(in);
    }
  }
}

NextKey KeySource::takeRedirected(const DecodedKey& decoded) {
  keyboard_.previousRedirected() = static_cast<uint8_t>(pending_[decoded.used - 1]);
  return take(decoded);
}

NextKey KeySource::take(const DecodedKey& decoded) {
  pending_.erase(0, decoded.used);
  return {KeyEvent::KEY, decoded.key};
}
