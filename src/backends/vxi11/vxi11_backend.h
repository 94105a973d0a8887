// The vxi11 back end: a VXI-11 client for a LAN/GPIB gateway or a LAN
// instrument.
#pragma once

#include <memory>
#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

// The back end for "vxi11://HOST[:PORT][/NAME]": connects and opens the link
// NAME, every wait bounded by timeoutSeconds (0: none); nullptr and a
// one-line problem, with how to mend it, when the setting cannot be used.
std::unique_ptr<BusBackend> openVxi11Backend(TextView setting, double timeoutSeconds,
                                             std::string& problem);
