#include "runtime/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/breaks.h"
#include "runtime/wait.h"

namespace {

// Room to write, or false when the rest is to be dropped.
bool awaitRoom(int fd) {
  const WaitOutcome room = waitReady(fd, POLLOUT, outputDeadline());
  if (room == WaitOutcome::SIGNALLED) endIfSignalled();
  return room == WaitOutcome::READY;
}

}  // namespace

void writeAll(int fd, TextView bytes) {
  while (!bytes.empty()) {
    // A terminal or pipe that takes nothing more must not hold off a noted
    // signal. Until one is noted, a write that blocks is cut short by the
    // signal itself (no SA_RESTART) and comes back here.
    if (signalNoted() && !awaitRoom(fd)) return;
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      if (!awaitRoom(fd)) return;
      continue;
    }
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}
