// The usbtmc back end: a USB instrument or a USB/GPIB adapter through
// Linux's usbtmc driver.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

// The back end for "usbtmc:/dev/usbtmcN": opens the node, every wait bounded
// by timeoutSeconds (0: none); nullptr and a one-line problem, with how to
// mend it, when the node cannot be used (missing, not accessible, not a
// usbtmc node, a driver too old). The back-end table names the setting
// before the problem.
std::unique_ptr<BusBackend> openUsbtmcBackend(TextView setting, double timeoutSeconds,
                                              std::string& problem);

// The back end for a VISA USB resource, USB[N]::VID::PID::SERIAL[::IFACE]::INSTR,
// once its fields are parsed: the usbtmc node of that vendor, product and
// serial number (and interface number, when given) found in /sys, then
// opened as above.
std::unique_ptr<BusBackend> openUsbtmcVisa(unsigned vendor, unsigned product, TextView serial,
                                           std::optional<unsigned> interface,
                                           double timeoutSeconds, std::string& problem);
