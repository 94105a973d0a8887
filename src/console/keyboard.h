// Raw input bytes: the keyboard (the terminal in key mode) or redirected
// standard input, read from a KeyboardInput; the bottom of the input side
// (input_line.h gives the order). Nothing is decoded here; key_source makes
// keys of these bytes and settles escape sequences with the timeout.
//
// Type-ahead: from the console's start on, keys typed at the terminal are
// neither echoed nor lost. Those typed while the program prints or waits for
// the bus stay queued (in the terminal and in the buffer kept here, which
// also holds the keys that arrived around the cursor's position report at
// start) and are the first bytes that readByte gives.
//
// Every wait first calls the beforeWait hook, with which the console sends
// what it has collected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "console/keyboard_input.h"
#include "runtime/text.h"

struct InputByte {
  InputStatus status = InputStatus::END;
  uint8_t byte = 0;
  int waitErrno = 0;  // END only: as InputRead's
};

class Keyboard {
 public:
  Keyboard(KeyboardInput& input, std::function<void()> beforeWait);
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Reads keys from the terminal (fromTerminal) or bytes from standard input.
  void start(bool fromTerminal);
  // Adds bytes to the end of the type-ahead (the keys found at start).
  void keep(const char* bytes, size_t length);
  // Keys typed before the program started (the file name given on the
  // command line, and Enter): they come before every other key, from the
  // terminal or from redirected input alike, the type-ahead found at start
  // included, and go with the rest of the type-ahead when it is dropped.
  void typedBeforeStart(TextView keys);

  // The next byte: at once when one is queued, else within timeoutMs
  // (0: only what is queued now; negative: for ever). Redirected input is
  // read one byte a call.
  InputByte readByte(int timeoutMs);
  // Drops every key typed so far (the keyboard only).
  void discardTypeAhead();

  // The end prompt's wait: one key, not echoed. The bytes that follow it at
  // once (the rest of an escape sequence) are dropped with it, so that no
  // part of the key reaches the shell after the program ends. A signal also
  // ends the wait. System calls only.
  void awaitKey();
  // Waits ms milliseconds; false when a signal cut the wait short.
  bool pause(int ms);

  // The redirected byte read last, for the whole run: the line feed of a
  // CR LF pair may be the first byte of the next input.
  uint8_t& previousRedirected() { return previousRedirected_; }

 private:
  static constexpr size_t TYPE_AHEAD_ROOM = 512;
  bool typeAheadWaiting() const;
  InputByte takeTypeAhead();
  void makeRoom();
  InputByte readReady(int timeoutMs);

  KeyboardInput& input_;
  std::function<void()> beforeWait_;
  bool fromTerminal_ = false;
  char typeAhead_[TYPE_AHEAD_ROOM];
  size_t start_ = 0;
  size_t end_ = 0;
  // Of any length, which the room above is not.
  Text beforeStart_;
  size_t beforeStartTaken_ = 0;
  uint8_t previousRedirected_ = 0;
};
