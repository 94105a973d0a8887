// The sim back end: the simulated bus and instrument, in process.
#pragma once

#include <memory>
#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

// The back end for "sim" or "sim:KEY=VALUE,...", every wait bounded by
// timeoutSeconds (0: none); nullptr and a one-line problem for options that
// cannot be used or a trace file that cannot be appended to.
std::unique_ptr<BusBackend> openSimBackend(TextView setting, double timeoutSeconds,
                                           std::string& problem);
