#include "console/keyboard.h"

#include <cstring>
#include <utility>

namespace {

// The bytes of one key's escape sequence arrive together; what follows a
// key within this time belongs to it.
constexpr int KEY_REST_MS = 50;
constexpr int KEY_REST_MAX_BYTES = 64;

}  // namespace

Keyboard::Keyboard(KeyboardInput& input, std::function<void()> beforeWait)
    : input_(input), beforeWait_(std::move(beforeWait)) {}

bool Keyboard::typeAheadWaiting() const {
  return beforeStartTaken_ < beforeStart_.size() || start_ < end_;
}

InputByte Keyboard::takeTypeAhead() {
  if (beforeStartTaken_ < beforeStart_.size()) {
    return {InputStatus::BYTE, static_cast<uint8_t>(beforeStart_[beforeStartTaken_++])};
  }
  return {InputStatus::BYTE, static_cast<uint8_t>(typeAhead_[start_++])};
}

void Keyboard::makeRoom() {
  if (start_ == end_) {
    start_ = end_ = 0;
  } else if (start_ > 0) {
    std::memmove(typeAhead_, typeAhead_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
}

// The terminal's bytes are all taken in one read, into the type-ahead;
// redirected input is read a byte at a time.
InputByte Keyboard::readReady(int timeoutMs) {
  if (!fromTerminal_) {
    char byte = 0;
    const InputRead got = input_.read(&byte, 1, timeoutMs);
    if (got.status != InputStatus::BYTE) return {got.status, 0, got.waitErrno};
    return {InputStatus::BYTE, static_cast<uint8_t>(byte)};
  }
  makeRoom();
  const InputRead got = input_.read(typeAhead_ + end_, TYPE_AHEAD_ROOM - end_, timeoutMs);
  if (got.status != InputStatus::BYTE) return {got.status, 0, got.waitErrno};
  end_ += got.length;
  return takeTypeAhead();
}

void Keyboard::start(bool fromTerminal) {
  fromTerminal_ = fromTerminal;
  start_ = end_ = 0;
}

void Keyboard::keep(const char* bytes, size_t length) {
  makeRoom();
  if (length > TYPE_AHEAD_ROOM - end_) length = TYPE_AHEAD_ROOM - end_;
  std::memcpy(typeAhead_ + end_, bytes, length);
  end_ += length;
}

void Keyboard::typedBeforeStart(TextView keys) {
  beforeStart_ = keys;
  beforeStartTaken_ = 0;
}

InputByte Keyboard::readByte(int timeoutMs) {
  if (typeAheadWaiting()) return takeTypeAhead();
  beforeWait_();
  return readReady(timeoutMs);
}

void Keyboard::discardTypeAhead() {
  start_ = end_ = 0;
  typedBeforeStart("");
  if (fromTerminal_) input_.discard();
}

void Keyboard::awaitKey() {
  if (readByte(-1).status == InputStatus::BYTE) {
    for (int rest = 0; rest < KEY_REST_MAX_BYTES; ++rest) {
      if (readByte(KEY_REST_MS).status != InputStatus::BYTE) break;
    }
  }
  discardTypeAhead();
}

bool Keyboard::pause(int ms) {
  beforeWait_();
  return input_.pause(ms);
}
