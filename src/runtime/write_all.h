// Writing a whole piece of bytes to a descriptor, each wait for room bounded
// by a deadline that the caller gives.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/deadline.h"
#include "runtime/text.h"
#include "runtime/wait.h"

// How long a stream that no setting of the operator's bounds may hold the
// run for each write: the wire trace, standard error. Short, so that a
// reader that does not read costs the run this much and no more.
constexpr double SIDE_OUTPUT_WAIT_SECONDS = 0.25;

// WRITTEN: every byte went. NO_ROOM: the deadline passed while the
// descriptor took nothing more. SIGNALLED: a noted signal ended the wait for
// room. FAILED: a write failed (errno says why; EIO for a write that took
// nothing).
enum class WriteOutcome { WRITTEN, NO_ROOM, SIGNALLED, FAILED };

// Writes every byte, going on after a partial write, after a call that a
// signal interrupted (EINTR) and, on a descriptor that does not block, after
// waiting for room until roomDeadline. Stops at the first failure and drops
// the rest: the console, the traces and the hints on standard error go on
// without what cannot be written. Never ends the run: a noted signal ends a
// wait for room with SIGNALLED, and the caller that owns the run's end takes
// it. A descriptor that blocks waits for room inside write itself, until a
// signal: give one only with a deadline of for ever, or in the ending after
// a signal, where the room is first waited for.
WriteOutcome writeAll(int fd, TextView bytes, Deadline roomDeadline);

// The deadline of one write to a side stream (above): SIDE_OUTPUT_WAIT_SECONDS
// from now, or outputDeadline() when that is sooner.
Deadline sideOutputDeadline();

// The one line that says a trace was given up after a write that did not
// end WRITTEN, errno still that write's: "the NAME at PATH stopped after N
// lines: WHY; the run goes on without it".
std::string traceStoppedWords(TextView name, TextView path, size_t lines, WriteOutcome outcome);
