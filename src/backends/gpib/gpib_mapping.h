// How linux-gpib's numbers meet the adapter's: the outcome of a call as an
// adapter error number, an error number in words, the time-out steps, and
// the end of a read as termination bits.
#pragma once

#include <cstddef>
#include <string>

#include "backends/backend.h"

// The adapter error number (error_state.h) for a call whose status word,
// error number and count (errno after a failed system call) are given:
// BUS_OK when the status has no ERR bit. No listener (ENOL) is a time-out:
// it is how an instrument that is off or unplugged shows.
int gpibOutcome(int status, int error, int count);

// "iberr 4, invalid argument": the error number with its meaning.
std::string gpibErrorWords(int error);

// The longest of the library's time-out steps that is not longer than
// `seconds`, and at least the shortest (10 us).
int gpibStepWithin(double seconds);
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
