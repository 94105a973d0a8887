#include "console/output_buffer.h"

#include <cstring>

#include "runtime/breaks.h"
#include "runtime/write_all.h"

namespace {

// The one place where the console's output meets a signal: a write that a
// signal cut short ends the run as the input line's break does.
void written(WriteOutcome outcome) {
  if (outcome == WriteOutcome::SIGNALLED) endIfSignalled();
}

}  // namespace

void OutputBuffer::attach(int fd) {
  flush();
  fd_ = fd;
}

void OutputBuffer::append(const char* bytes, size_t length) {
  if (fd_ < 0) return;
  if (length_ + length > CAPACITY) flush();
  if (length > CAPACITY) {
    written(writeAll(fd_, TextView(bytes, length), outputDeadline()));
    return;
  }
  std::memcpy(bytes_ + length_, bytes, length);
  length_ += length;
}

void OutputBuffer::flush() {
  if (length_ > 0 && fd_ >= 0) written(writeAll(fd_, TextView(bytes_, length_), outputDeadline()));
  length_ = 0;
}
