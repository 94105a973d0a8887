#include "runtime/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/wait.h"

namespace {

WriteOutcome roomOutcome(WaitOutcome waited) {
  switch (waited) {
    case WaitOutcome::READY: return WriteOutcome::WRITTEN;
    case WaitOutcome::SIGNALLED: return WriteOutcome::SIGNALLED;
    case WaitOutcome::FAILED: return WriteOutcome::FAILED;
    case WaitOutcome::TIMED_OUT: break;
  }
  return WriteOutcome::NO_ROOM;
}

// WRITTEN when there is room to write; otherwise why the rest is dropped.
// Room that is there at once is no wait.
WriteOutcome awaitRoom(int fd, Deadline deadline, bool* waited) {
  const WaitOutcome now = waitReady(fd, POLLOUT, Deadline::after(0));
  if (now != WaitOutcome::TIMED_OUT) return roomOutcome(now);
  if (waited != nullptr) *waited = true;
  return roomOutcome(waitReady(fd, POLLOUT, deadline));
}

}  // namespace

ssize_t WritePiece::writeOnce() { return write(fd_, bytes_.data(), bytes_.size()); }

void WritePiece::took(size_t count) {
  bytes_.remove_prefix(count);
  taken_ += count;
}

WriteOutcome writeWithRoom(int fd, WriteSteps& steps, Deadline roomDeadline, bool* waited) {
  while (!steps.done()) {
    // A terminal or pipe that takes nothing more must not hold off a noted
    // signal. Until one is noted, a write that blocks is cut short by the
    // signal itself (no SA_RESTART) and comes back here.
    if (steps.waitsBeforeEachWrite() || checkWait(Deadline::forEver()) == WaitOutcome::SIGNALLED) {
      if (const WriteOutcome room = awaitRoom(fd, roomDeadline, waited);
          room != WriteOutcome::WRITTEN)
        return room;
    }
    const ssize_t written = steps.writeOnce();
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const WriteOutcome room = awaitRoom(fd, roomDeadline, waited);
          room != WriteOutcome::WRITTEN)
        return room;
      continue;
    }
    if (written == 0) errno = EIO;
    if (written <= 0) return WriteOutcome::FAILED;
    steps.took(static_cast<size_t>(written));
  }
  return WriteOutcome::WRITTEN;
}

WriteOutcome writeAll(int fd, TextView bytes, Deadline roomDeadline, bool* waited) {
  WritePiece piece(fd, bytes);
  return writeWithRoom(fd, piece, roomDeadline, waited);
}
