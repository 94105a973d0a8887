// The usbtmc back end: a USB instrument or a USB/GPIB adapter through
// Linux's usbtmc driver.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

// The back end for "usbtmc:/dev/usbtmcN": opens the node, every wait bounded
// by timeoutSeconds (0: none); refused, with a one-line problem and how to
// mend it, when the node cannot be used (missing, not accessible, not a
// usbtmc node, a driver too old); signalled when a signal cut the request
// for the device's descriptor short. The back-end table names the setting
// before the problem.
OpenedBackend openUsbtmcBackend(TextView setting, double timeoutSeconds);

// The back end for a VISA USB resource, USB[N]::VID::PID::SERIAL[::IFACE]::INSTR,
// once its fields are parsed: the usbtmc node of that vendor, product and
// serial number (and interface number, when given) found in /sys, then
// opened as above.
OpenedBackend openUsbtmcVisa(unsigned vendor, unsigned product, TextView serial,
                             std::optional<unsigned> interface, double timeoutSeconds);
