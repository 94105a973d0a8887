// The bus back end for QVX_INTERFACE=vxi11://HOST[:PORT][/NAME]: a VXI-11
// client that drives a LAN/GPIB gateway's interface and device links, or a
// LAN instrument's single link.
//
// Gateway: IFC, REN, DCL and the system-controller check go to the interface
// link NAME through device_docmd; output and input go to the device link
// "NAME,PRIMARY[,SECONDARY]", opened at its first use. LAN instrument: there
// is no bus to reset, so IFC and REN do nothing, and a clear of the whole
// interface or of the device is device_clear on the one link.
//
// Every operation, however many calls it takes, is bounded by the time-out
// (0: none) and a short margin for the server's own time-out reply.
#pragma once

#include <memory>
#include <string>

#include "bus/backend.h"
#include "text.h"

// Connects and opens the link NAME. Gives nullptr and a one-line problem,
// with how to mend it, when the setting cannot be used.
std::unique_ptr<BusBackend> openVxi11Backend(TextView setting, double timeoutSeconds,
                                             std::string& problem);
