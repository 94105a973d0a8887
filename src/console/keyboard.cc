#include "console/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "console/terminal.h"
#include "runtime/breaks.h"
#include "runtime/wait.h"

namespace {

constexpr size_t TYPE_AHEAD_ROOM = 512;
// The bytes of one key's escape sequence arrive together; what follows a
// key within this time belongs to it.
constexpr int KEY_REST_MS = 50;
constexpr int KEY_REST_MAX_BYTES = 64;

struct Keyboard {
  bool fromTerminal = false;
  int fd = 0;
  char typeAhead[TYPE_AHEAD_ROOM];
  size_t start = 0;
  size_t end = 0;
  // Of any length, which the room above is not.
  Text beforeStart;
  size_t beforeStartTaken = 0;
} keyboard;

// The keyboard's waits in milliseconds: negative for ever, 0 no wait.
Deadline deadlineIn(int timeoutMs) {
  return timeoutMs < 0 ? Deadline::forEver() : Deadline::after(timeoutMs / 1000.0);
}

bool typeAheadWaiting() {
  return keyboard.beforeStartTaken < keyboard.beforeStart.size() || keyboard.start < keyboard.end;
}

InputByte takeTypeAhead() {
  if (keyboard.beforeStartTaken < keyboard.beforeStart.size()) {
    return {InputStatus::BYTE, static_cast<uint8_t>(keyboard.beforeStart[keyboard.beforeStartTaken++])};
  }
  return {InputStatus::BYTE, static_cast<uint8_t>(keyboard.typeAhead[keyboard.start++])};
}

void makeRoom() {
  if (keyboard.start == keyboard.end) {
    keyboard.start = keyboard.end = 0;
  } else if (keyboard.start > 0) {
    std::memmove(keyboard.typeAhead, keyboard.typeAhead + keyboard.start, keyboard.end - keyboard.start);
    keyboard.end -= keyboard.start;
    keyboard.start = 0;
  }
}

// Everything the terminal has is taken in one read.
InputStatus readTerminal() {
  makeRoom();
  const ssize_t got = read(keyboard.fd, keyboard.typeAhead + keyboard.end, TYPE_AHEAD_ROOM - keyboard.end);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return InputStatus::TIMEOUT;
  if (got <= 0) return InputStatus::END;
  keyboard.end += static_cast<size_t>(got);
  return InputStatus::BYTE;
}

InputByte readRedirected() {
  char byte = 0;
  const ssize_t got = read(keyboard.fd, &byte, 1);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return {InputStatus::TIMEOUT, 0};
  if (got <= 0) return {InputStatus::END, 0};
  return {InputStatus::BYTE, static_cast<uint8_t>(byte)};
}

InputByte readReady() {
  if (!keyboard.fromTerminal) return readRedirected();
  const InputStatus status = readTerminal();
  return status == InputStatus::BYTE ? takeTypeAhead() : InputByte{status, 0};
}

}  // namespace

void keyboardStart(bool fromTerminal) {
  keyboard.fromTerminal = fromTerminal;
  keyboard.fd = fromTerminal ? terminalReadFd() : 0;
  keyboard.start = keyboard.end = 0;
}

void keyboardKeep(const char* bytes, size_t length) {
  makeRoom();
  if (length > TYPE_AHEAD_ROOM - keyboard.end) length = TYPE_AHEAD_ROOM - keyboard.end;
  std::memcpy(keyboard.typeAhead + keyboard.end, bytes, length);
  keyboard.end += length;
}

void keyboardTypedBeforeStart(TextView keys) {
  keyboard.beforeStart = keys;
  keyboard.beforeStartTaken = 0;
}

InputByte inputReadByte(int timeoutMs) {
  if (typeAheadWaiting()) return takeTypeAhead();
  consoleFlush();
  const Deadline deadline = deadlineIn(timeoutMs);
  for (;;) {
    switch (waitReady(keyboard.fd, POLLIN, deadline)) {
      case WaitOutcome::TIMED_OUT: return {InputStatus::TIMEOUT, 0};
      case WaitOutcome::SIGNALLED: return {InputStatus::SIGNAL, 0};
      case WaitOutcome::FAILED: return {InputStatus::END, 0, errno};  // no keyboard to wait for
      case WaitOutcome::READY: break;
    }
    const InputByte got = readReady();
    // An interrupted read goes back to waiting, which sees the signal.
    if (got.status != InputStatus::TIMEOUT) return got;
  }
}

void keyboardDiscardTypeAhead() {
  keyboard.start = keyboard.end = 0;
  keyboardTypedBeforeStart("");
  if (keyboard.fromTerminal) tcflush(keyboard.fd, TCIFLUSH);
}

void keyboardAwaitKey() {
  if (inputReadByte(-1).status == InputStatus::BYTE) {
    for (int rest = 0; rest < KEY_REST_MAX_BYTES; ++rest) {
      if (inputReadByte(KEY_REST_MS).status != InputStatus::BYTE) break;
    }
  }
  keyboardDiscardTypeAhead();
}

bool keyboardPause(int ms) {
  consoleFlush();
  return pauseUntil(deadlineIn(ms)) != WaitOutcome::SIGNALLED;
}

void keyboardForgetWakeUps() { forgetWakeUps(); }
