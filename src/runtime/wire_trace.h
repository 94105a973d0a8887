// The wire trace: one line for each exchange with a board, gateway,
// instrument or server, appended to a file as the exchange is done, so that
// the trace of a run that hangs or is killed ends with the last complete
// exchange. A line is "SECONDS LAYER WHAT": seconds since the run started,
// on the monotonic clock, with six decimals; the layer ("gpib", "vxi11",
// "hislip", "usbtmc"); the exchange in the protocol's own terms. Each run's
// lines begin with its header, "0.000000 run DATE RUN pid PID" (DATE the
// run's start, ISO 8601 in UTC), so that runs appended to one file can be
// told apart.
//
// The trace never holds the run back: it is opened without waiting, and a
// line that the file does not take within the side output's share
// (runtime/side_output.h: a reader that does not read) or that cannot be
// written stops the trace, with one hint line; the run goes on without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/deadline.h"
#include "runtime/text.h"

// Opens path for appending and writes the header; run is the program, its
// version and its setting ("cpy-qvx 1.0 QVX_INTERFACE=sim"), its control
// and other bytes written as \xHH. False, with the cause in words, when it
// cannot be opened at once (a FIFO that no process reads); the run then
// goes on without a trace.
bool openWireTrace(const char* path, TextView run, std::string& problem);
void closeWireTrace();
// Cheap: callers build a line only when it is wanted.
bool wireTracing();
// Writes one line (the layer and what) with its timestamp, in one write.
// Any character of what that could act on a terminal is written as the
// \xHH of its bytes (runtime/outside_text.h).
void wireTrace(TextView layer, TextView what);

// Data as the trace shows it: a quoted string (printable ASCII as itself,
// \" \\ \n \r \t, any other byte as \xHH), at most the first 64 bytes then
// "...", then the whole count: "BMP\n" (4 bytes).
std::string traceBytes(TextView bytes);
// The same for data of count bytes of which only the first are at hand
// (at least 64 of them, or all).
std::string traceBytes(TextView first, size_t count);

// A duration as the trace gives it, to the hundredth of a second: one
// decimal when that shows it ("30.0 s", "2.1 s", "0.5 s", "0.0 s"), else
// two ("0.25 s", "1.25 s"), so that a bound reads as the bound it is
// rather than rounded past it.
std::string secondsWords(double seconds);
// The one way a wait that ran out is said: "timed out after 30.0 s".
std::string timedOutAfter(double seconds);
// A wait on deadline that ended before its exchange did, with how long the
// wait lasted since the deadline was set, in the decimals that show the
// deadline's own bound: "timed out after 2.0 s", or "cut short by a signal
// after 0.25 s".
std::string traceWaitEnded(bool signalled, Deadline deadline);
