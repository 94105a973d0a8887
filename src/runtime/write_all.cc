#include "runtime/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/breaks.h"

WaitOutcome writeAll(int fd, TextView bytes) {
  while (!bytes.empty()) {
    // A terminal or pipe that takes nothing more must not hold off a noted
    // signal. Until one is noted, a write that blocks is cut short by the
    // signal itself (no SA_RESTART) and comes back here.
    if (checkWait(Deadline::forEver()) == WaitOutcome::SIGNALLED) {
      if (const WaitOutcome room = waitReady(fd, POLLOUT, outputDeadline()); room != WaitOutcome::READY)
        return room;
    }
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      if (const WaitOutcome room = waitReady(fd, POLLOUT, outputDeadline()); room != WaitOutcome::READY)
        return room;
      continue;
    }
    if (written <= 0) return WaitOutcome::READY;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return WaitOutcome::READY;
}
