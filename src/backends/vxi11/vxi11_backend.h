// The vxi11 back end: a VXI-11 client for a LAN/GPIB gateway or a LAN
// instrument.
#pragma once

#include <memory>
#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

// The back end for "vxi11://HOST[:PORT][/NAME]": connects and opens the link
// NAME, every wait bounded by timeoutSeconds (0: none); refused, with a
// one-line problem and how to mend it, when the setting cannot be used;
// signalled when a signal cut the host's look-up, a connect, the
// portmapper's GETPORT or create_link short (the connection then closed).
OpenedBackend openVxi11Backend(TextView setting, double timeoutSeconds);
