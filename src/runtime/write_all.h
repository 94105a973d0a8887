// Writing a whole piece of bytes to a descriptor.
#pragma once

#include "runtime/text.h"
#include "runtime/wait.h"

// Writes every byte, going on after a partial write, after a call that a
// signal interrupted (EINTR) and, on a descriptor that does not block, after
// waiting for room. Stops at the first failure, or at a write that takes
// nothing, and drops the rest: the console, the bus trace and the hints on
// standard error go on without what cannot be written. Never ends the run:
// SIGNALLED when a noted signal ended a wait for room (the rest is not
// written; the caller that owns the run's end takes the signal), TIMED_OUT
// when, in the ending after a signal, fd took nothing more by
// outputDeadline(); READY otherwise.
WaitOutcome writeAll(int fd, TextView bytes);
