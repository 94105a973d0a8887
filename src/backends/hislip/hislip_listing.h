// HiSLIP instruments found by mDNS: each asked for its identity in a
// session on sub-address hislip0 ("*IDN?" as one DataEnd, the answer read
// to END), then closed. Listed as hislip://HOST:PORT; one that takes the
// connection but gives no session or no answer in time is listed with "-",
// one that takes no connection not at all.
#pragma once

#include <memory>
#include <vector>

#include "backends/found_instrument.h"
#include "backends/instrument_search.h"
#include "runtime/deadline.h"

// How long mDNS may take to resolve what it finds.
constexpr double BROWSE_SECONDS = 1.0;

std::vector<FoundInstrument> identifyHislipServices(const std::vector<HostPort>& services,
                                                    Deadline listingEnd);

// The search of cpy-qvx --list: the browse begun now through avahi's client
// library, until BROWSE_SECONDS after, each service then identified.
std::unique_ptr<InstrumentSearch> startHislipSearch();
