// Keyboard input from a file descriptor: the program's standard input.
#pragma once

#include "console/keyboard_input.h"

class DescriptorInput : public KeyboardInput {
 public:
  explicit DescriptorInput(int fd) : fd_(fd) {}
  // One poll of fd and breakWakeFd() per wait; a read that a signal cut
  // short goes back to waiting, which sees the signal.
  InputRead read(char* room, size_t capacity, int timeoutMs) override;
  void discard() override;
  bool pause(int ms) override;

 private:
  int fd_;
};
