// The sim back end: the simulated bus and instrument, in process.
#pragma once

#include <memory>
#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

// The back end for "sim" or "sim:KEY=VALUE,...", every wait bounded by
// timeoutSeconds (0: none); refused, with a one-line problem, for options
// that cannot be used or a trace file that cannot be appended to. Nothing
// in the open waits.
OpenedBackend openSimBackend(TextView setting, double timeoutSeconds);
