// How linux-gpib's numbers meet the adapter's: the outcome of a call as an
// adapter error number, the time-out as one of the library's steps, and the
// end of a read as termination bits.
#pragma once

#include <cstddef>

#include "backends/backend.h"

// The adapter error number (error_state.h) for a call whose status word,
// error number and count (errno after a failed system call) are given:
// BUS_OK when the status has no ERR bit.
int gpibOutcome(int status, int error, int count);

// The library's time-out step for a wait of `seconds`: 0 (none) only for
// exactly 0, else the shortest step not shorter than the wait. A wait longer
// than the longest step, or a value that is no number of seconds, gets the
// longest step, 1000 s: never no time-out by accident.
int gpibTimeoutStep(double seconds);
// The length of a step in seconds; 0 for none. The back end only goes from
// seconds to a step; the way back is for the tests' stand-in libgpib.so.0,
// which times its simulated board by the step it is given, so that the
// library's steps are written down once.
double gpibTimeoutSeconds(int step);

// The termination bits of a read that has stored `stored` of `count` bytes,
// the last of them lastByte, with END in its status or not. END means EOI
// or the match byte; the status does not tell which, so a last byte equal
// to an enabled match byte counts as the match. An EOI is ignored when the
// rules say so, and gives no bit.
int gpibTermination(bool end, size_t stored, size_t count, const EnterRules& rules,
                    unsigned char lastByte);
