// HiSLIP instruments found by mDNS: each asked for its identity in a
// session on sub-address hislip0 ("*IDN?" as one DataEND, the answer read
// to END), then closed. Listed as hislip://HOST:PORT; one that takes the
// connection but gives no session or no answer in time is listed with "-",
// one that takes no connection not at all.
#pragma once

#include <vector>

#include "listing/found_instrument.h"
#include "listing/portmapper_sweep.h"
#include "runtime/deadline.h"

std::vector<FoundInstrument> identifyHislipServices(const std::vector<HostPort>& services,
                                                    Deadline listingEnd);
