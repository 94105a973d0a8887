// A pipe or FIFO that takes nothing more, as one whose reader has stopped
// reading is once the program has written its fill.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

// Writes to fd (a pipe's or FIFO's write end) until not one byte more
// fits, and leaves its flags as they were.
inline void fillPipe(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string piece(4096, '\n');
  while (write(fd, piece.data(), piece.size()) > 0) {
  }
  while (write(fd, piece.data(), 1) > 0) {
  }
  fcntl(fd, F_SETFL, flags);
}
