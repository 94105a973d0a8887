#include "console/output_buffer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/breaks.h"

void OutputBuffer::attach(int fd) {
  flush();
  fd_ = fd;
}

void OutputBuffer::append(const char* bytes, size_t length) {
  if (fd_ < 0) return;
  if (length_ + length > CAPACITY) flush();
  if (length > CAPACITY) {
    writeFully(fd_, bytes, length);
    return;
  }
  std::memcpy(bytes_ + length_, bytes, length);
  length_ += length;
}

void OutputBuffer::flush() {
  if (length_ > 0 && fd_ >= 0) writeFully(fd_, bytes_, length_);
  length_ = 0;
}

void writeFully(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    // A terminal or pipe that takes nothing more must not hold off a noted
    // signal. Until one is noted, a write that blocks is cut short by the
    // signal itself (no SA_RESTART) and comes back here.
    if (pendingSignal() != SignalKind::NONE) {
      const Readiness room = awaitReady(fd, POLLOUT, outputWaitSeconds());
      if (room == Readiness::SIGNALLED) endIfSignalled();
      if (room != Readiness::READY) return;
    }
    const ssize_t written = write(fd, bytes, length);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}
