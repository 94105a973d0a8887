// The wire trace: one line for each exchange with a board, gateway,
// instrument or server, appended to a file as the exchange is done, so that
// the trace of a run that hangs or is killed ends with the last complete
// exchange. A line is "SECONDS LAYER WHAT": seconds since the run started,
// on the monotonic clock, with six decimals; the layer ("gpib", "vxi11",
// "hislip", "usbtmc"); the exchange in the protocol's own terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/deadline.h"
#include "runtime/text.h"

// Opens path for appending. False, with the cause in words, when it cannot
// be; the run then goes on without a trace.
bool openWireTrace(const char* path, std::string& problem);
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

// A wait on deadline that ended before its exchange did, with how long the
// wait lasted since the deadline was set: "timed out after 2.0 s", or "cut
// short by a signal after 0.3 s".
std::string traceWaitEnded(bool signalled, Deadline deadline);
