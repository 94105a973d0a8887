// The hislip back end: a LAN instrument over HiSLIP.
#pragma once

#include <memory>
#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

// The back end for "hislip://HOST[:PORT][/NAME]": opens a session on both
// channels, every wait bounded by timeoutSeconds (0: none); nullptr and a
// one-line problem, with how to mend it, when the setting cannot be used.
std::unique_ptr<BusBackend> openHislipBackend(TextView setting, double timeoutSeconds,
                                              std::string& problem);
