// Side output: the wire trace, the simulated bus's trace and the hints on
// standard error. No setting of the operator's bounds these streams, so
// they never hold the run past the bounds of its waits: side output that
// is not taken waits for room for one share of SIDE_OUTPUT_SHARE_SECONDS
// in all, however many lines it has and however many streams take nothing.
//
// The share starts at the first write that waits for room and does not get
// it all (a reader that stops, a full pipe), or when the ending starts,
// whichever comes first; from then on every wait of side output ends when
// the share does, and once it has passed, what a side stream does not take
// at once is dropped (a trace is then given up). Before the ending, a
// write that a stream takes whole, however late, ends the share: a reader
// that keeps up in bursts is slow, not stopped, and each write may again
// wait for a share of its own. From the ending's start the share is never
// ended: all of the ending's side output waits for one share at most.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/deadline.h"
#include "runtime/text.h"
#include "runtime/write_all.h"

// Part of the ending's quarter second: the abort and closing of the bus
// take the rest.
constexpr double SIDE_OUTPUT_SHARE_SECONDS = 0.1;

// writeAll() and writeStandardError() as side output.
WriteOutcome writeSideOutput(int fd, TextView bytes);
WriteOutcome writeSideStandardError(TextView bytes);

// The ending has started: its side output waits until the share that
// runs already, or else until one share from now.
void holdSideOutputForEnding();

// The deadline of an ending step (closing the bus) of at most seconds:
// seconds from now, less what the ending's side output has waited so far,
// so that the two together stay within the ending's bound. Before the
// ending, seconds from now.
Deadline endingStepDeadline(double seconds);

// The one line that says a trace was given up after a write that did not
// end WRITTEN, errno still that write's: "the NAME at PATH stopped after N
// lines: WHY; the run goes on without it".
std::string traceStoppedWords(TextView name, TextView path, size_t lines, WriteOutcome outcome);
