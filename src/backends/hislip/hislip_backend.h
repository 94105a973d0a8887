// The hislip back end: a LAN instrument over HiSLIP.
#pragma once

#include <memory>
#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

// The back end for "hislip://HOST[:PORT][/NAME]": opens a session on both
// channels, every wait bounded by timeoutSeconds (0: none); refused, with a
// one-line problem and how to mend it, when the setting cannot be used;
// signalled when a signal cut the connect or the session's opening short
// (both channels then closed).
OpenedBackend openHislipBackend(TextView setting, double timeoutSeconds);
