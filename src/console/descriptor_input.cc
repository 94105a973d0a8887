#include "console/descriptor_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/wait.h"

namespace {

// The keyboard's waits in milliseconds: negative for ever, 0 no wait.
Deadline deadlineIn(int timeoutMs) {
  return timeoutMs < 0 ? Deadline::forEver() : Deadline::after(timeoutMs / 1000.0);
}

}  // namespace

InputRead DescriptorInput::read(char* room, size_t capacity, int timeoutMs) {
  const Deadline deadline = deadlineIn(timeoutMs);
  for (;;) {
    switch (waitReady(fd_, POLLIN, deadline)) {
      case WaitOutcome::TIMED_OUT: return {InputStatus::TIMEOUT};
      case WaitOutcome::SIGNALLED: return {InputStatus::SIGNAL};
      case WaitOutcome::FAILED: return {InputStatus::END, 0, errno};  // no keyboard to wait for
      case WaitOutcome::READY: break;
    }
    const ssize_t got = ::read(fd_, room, capacity);
    if (got > 0) return {InputStatus::BYTE, static_cast<size_t>(got)};
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) return {InputStatus::END};
  }
}

void DescriptorInput::discard() { tcflush(fd_, TCIFLUSH); }

bool DescriptorInput::pause(int ms) { return pauseUntil(deadlineIn(ms)) != WaitOutcome::SIGNALLED; }
