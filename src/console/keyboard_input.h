// Where the console's input bytes come from: standard input, which is the
// terminal in key mode or redirected. Tests give a source that plays a
// script. Every wait also ends on a signal (runtime/breaks.h).
#pragma once

#include <cstddef>
#include <cstdint>

enum class InputStatus {
  BYTE,     // bytes arrived
  TIMEOUT,  // nothing came within the time given
  SIGNAL,   // a signal is noted (pendingSignal()); what arrived stays queued
  END,      // redirected input ended, or the terminal is gone
};

struct InputRead {
  InputStatus status = InputStatus::END;
  size_t length = 0;  // BYTE only: how many bytes were read, at least one
  // END only: the errno of a wait for input that failed (no memory, say);
  // 0 when the input simply ended.
  int waitErrno = 0;
};

class KeyboardInput {
 public:
  virtual ~KeyboardInput() = default;
  // Waits for input within timeoutMs (0: only what is there now; negative:
  // for ever), then reads what there is, at most capacity bytes.
  virtual InputRead read(char* room, size_t capacity, int timeoutMs) = 0;
  // Drops what the terminal holds unread. System calls only.
  virtual void discard() = 0;
  // Waits ms milliseconds; false when a signal cut the wait short.
  virtual bool pause(int ms) = 0;
};
