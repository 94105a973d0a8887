// The one write-with-room loop of the program: writing every byte of a
// piece to a descriptor, each wait for room bounded by a deadline that the
// caller gives. The console, the output files, the traces and standard
// error all write through it.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "runtime/deadline.h"
#include "runtime/text.h"
#include "runtime/wait.h"

// WRITTEN: every byte went. NO_ROOM: the deadline passed while the
// descriptor took nothing more. SIGNALLED: a noted signal ended the wait for
// room. FAILED: a write failed (errno says why; EIO for a write that took
// nothing).
enum class WriteOutcome { WRITTEN, NO_ROOM, SIGNALLED, FAILED };

// What the loop writes, one write call at a time, however the writer holds
// its bytes (one piece; a buffer and the blocks after it; a socket).
class WriteSteps {
 public:
  virtual bool done() const = 0;
  // One write call of what is left, returning as write(2) does.
  virtual ssize_t writeOnce() = 0;
  // The last call took count bytes (1 or more).
  virtual void took(size_t count) = 0;
  // A descriptor whose write call could itself wait (one that cannot be
  // made non-blocking): room is waited for before every call, and each call
  // asks for no more than readiness promises.
  virtual bool waitsBeforeEachWrite() const { return false; }

 protected:
  ~WriteSteps() = default;
};

// One piece of bytes, counting what the descriptor took of it.
class WritePiece final : public WriteSteps {
 public:
  WritePiece(int fd, TextView bytes) : fd_(fd), bytes_(bytes) {}
  bool done() const override { return bytes_.empty(); }
  ssize_t writeOnce() override;
  void took(size_t count) override;
  size_t taken() const { return taken_; }

 private:
  int fd_;
  TextView bytes_;
  size_t taken_ = 0;
};

// Writes until steps are done, going on after a partial write, after a call
// that a signal interrupted (EINTR) and, on a descriptor that does not
// block, after waiting for room until roomDeadline. Stops at the first
// failure and leaves the rest in steps. Never ends the run: a noted signal
// ends a wait for room with SIGNALLED, and the caller that owns the run's
// end takes it. A descriptor that blocks waits for room inside write
// itself, until a signal: give one only with a deadline of for ever, or in
// the ending after a signal, where the room is first waited for. waited,
// when given, is set once the loop had to wait for room.
WriteOutcome writeWithRoom(int fd, WriteSteps& steps, Deadline roomDeadline,
                           bool* waited = nullptr);

// The loop for one piece of bytes; what cannot be written is dropped: the
// console, the traces and the hints go on without it.
WriteOutcome writeAll(int fd, TextView bytes, Deadline roomDeadline, bool* waited = nullptr);
