// Raw input bytes: the keyboard (the terminal in key mode) or redirected
// standard input; the bottom of the input side (input_line.h gives the
// order). Nothing is decoded here; key_source makes keys of these bytes and
// settles escape sequences with the timeout.
//
// Type-ahead: from consoleStart on, keys typed at the terminal are neither
// echoed nor lost. Those typed while the program prints or waits for the bus
// stay queued (in the terminal and in the buffer kept here, which also holds
// the keys that arrived around the cursor's position report at start) and
// are the first bytes that inputReadByte gives.
//
// Every wait also watches breakWakeFd() (runtime/breaks.h), so a break or
// a termination signal ends it at once. Every wait first sends what the
// console has collected (consoleFlush).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/text.h"

enum class InputStatus {
  BYTE,     // byte holds the next input byte
  TIMEOUT,  // nothing came within the time given
  SIGNAL,   // a signal is noted (pendingSignal()); the byte, if any, stays queued
  END,      // redirected input ended, or the terminal is gone
};

struct InputByte {
  InputStatus status = InputStatus::END;
  uint8_t byte = 0;
  // END only: the errno of a wait for input that failed (no memory, say);
  // 0 when the input simply ended.
  int waitErrno = 0;
};

// Reads keys from the terminal (fromTerminal) or bytes from standard input.
void keyboardStart(bool fromTerminal);
// Adds bytes to the end of the type-ahead (the keys found at start).
void keyboardKeep(const char* bytes, size_t length);
// Keys typed before the program started (the file name given on the command
// line, and Enter): they come before every other key, from the terminal or
// from redirected input alike, the type-ahead found at start included, and
// go with the rest of the type-ahead when it is dropped.
void keyboardTypedBeforeStart(TextView keys);

// The next byte: at once when one is queued, else within timeoutMs
// (0: only what is queued now; negative: for ever). Redirected input is
// read one byte a call.
InputByte inputReadByte(int timeoutMs);

// Drops every key typed so far (the keyboard only).
void keyboardDiscardTypeAhead();

// The end prompt's wait: one key, not echoed. The bytes that follow it at
// once (the rest of an escape sequence) are dropped with it, so that no
// part of the key reaches the shell after the program ends. A signal also
// ends the wait. System calls only.
void keyboardAwaitKey();
// Waits ms milliseconds; false when a signal cut the wait short.
bool keyboardPause(int ms);
// Forgets the wake-ups of signals noted so far, so that only a new signal
// ends the next wait (the break that leads to the end prompt must not be
// taken as its key). pendingSignal() is unchanged.
void keyboardForgetWakeUps();
