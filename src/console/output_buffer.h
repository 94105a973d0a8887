// Bytes collected for one file descriptor and sent with as few write()
// calls as possible: an item printed at the console reaches its file in one
// call. Fixed storage and system calls only, so that the ending after a
// signal can use it.
#pragma once

#include <cstddef>

class OutputBuffer {
 public:
  // Sends what is collected for the old descriptor, then collects for fd
  // (-1: everything appended is dropped).
  void attach(int fd);
  int fd() const { return fd_; }

  void append(const char* bytes, size_t length);
  void append(char byte) { append(&byte, 1); }
  // Writes everything collected. A failed write drops the rest; the console
  // ignores failures of its output.
  void flush();

 private:
  static constexpr size_t CAPACITY = 4096;
  int fd_ = -1;
  size_t length_ = 0;
  char bytes_[CAPACITY];
};

// Writes all bytes, going on after short writes and interrupted calls;
// stops at the first failure. A signal ends a wait for room (the run ends,
// endIfSignalled()); in the ending, what fd does not take within
// outputWaitSeconds() is dropped.
void writeFully(int fd, const char* bytes, size_t length);
