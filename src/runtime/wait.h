// The one wait of the program: for descriptors, a deadline and the break's
// wake descriptor together. Every wait that can last (the keyboard, the
// terminal, files, sockets, devices, pauses) is this wait, so that each
// ends on time and on a signal in the same way. It sleeps on the clock in
// force (clock.h), so that a test can move the time it waits for.
//
// "Signalled" means a signal that the run has not yet acted on: while the
// run goes on, any noted signal; in the ending after one, a further signal
// (see breaks.h). Readiness outranks a signal, so that a step that can go
// on (the last bytes of the ending) does; a loop that receives therefore
// asks checkWait() on every pass, so that a peer that keeps sending holds
// off neither its deadline nor a break.
#pragma once

#include <poll.h>

#include <cstddef>

#include "runtime/deadline.h"

// FAILED: the poll itself failed (errno says why: no memory, more
// descriptors than the process may have); nothing is known of fds.
enum class WaitOutcome { READY, TIMED_OUT, SIGNALLED, FAILED };

// Until one of fds (any number of them) has one of its events (its revents
// then say which), the deadline passes or a signal is noted. A descriptor
// of -1 is left out, so that a pause is a wait for nothing.
WaitOutcome waitReady(pollfd* fds, size_t count, Deadline deadline);
WaitOutcome waitReady(int fd, short events, Deadline deadline);
// Until the deadline or a signal: never READY (FAILED when the poll fails).
WaitOutcome pauseUntil(Deadline deadline);

// What a loop that receives asks on every pass, without waiting: SIGNALLED
// once a signal is noted, TIMED_OUT once the deadline has passed, READY
// while it may go on. A peer that sends without end is thereby a peer that
// does not answer.
WaitOutcome checkWait(Deadline deadline);
