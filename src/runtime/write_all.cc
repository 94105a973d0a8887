#include "runtime/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/breaks.h"
#include "runtime/wait.h"

namespace {

// WRITTEN when there is room to write; otherwise why the rest is dropped.
WriteOutcome awaitRoom(int fd, Deadline deadline) {
  switch (waitReady(fd, POLLOUT, deadline)) {
    case WaitOutcome::READY: return WriteOutcome::WRITTEN;
    case WaitOutcome::SIGNALLED: return WriteOutcome::SIGNALLED;
    case WaitOutcome::FAILED: return WriteOutcome::FAILED;
    case WaitOutcome::TIMED_OUT: break;
  }
  return WriteOutcome::NO_ROOM;
}

}  // namespace

WriteOutcome writeAll(int fd, TextView bytes, Deadline roomDeadline) {
  while (!bytes.empty()) {
    // A terminal or pipe that takes nothing more must not hold off a noted
    // signal. Until one is noted, a write that blocks is cut short by the
    // signal itself (no SA_RESTART) and comes back here.
    if (checkWait(Deadline::forEver()) == WaitOutcome::SIGNALLED) {
      if (const WriteOutcome room = awaitRoom(fd, roomDeadline); room != WriteOutcome::WRITTEN)
        return room;
    }
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const WriteOutcome room = awaitRoom(fd, roomDeadline); room != WriteOutcome::WRITTEN)
        return room;
      continue;
    }
    if (written == 0) errno = EIO;
    if (written <= 0) return WriteOutcome::FAILED;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return WriteOutcome::WRITTEN;
}

Deadline sideOutputDeadline() {
  return Deadline::after(SIDE_OUTPUT_WAIT_SECONDS).earlier(outputDeadline());
}

std::string traceStoppedWords(TextView name, TextView path, size_t lines, WriteOutcome outcome) {
  const std::string why = outcome == WriteOutcome::NO_ROOM ? "it does not take them fast enough"
                                                           : std::string(std::strerror(errno));
  return "the " + Text(name) + " at " + Text(path) + " stopped after " + std::to_string(lines) +
         (lines == 1 ? " line: " : " lines: ") + why + "; the run goes on without it";
}
