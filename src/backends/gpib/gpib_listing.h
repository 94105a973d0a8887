// Instruments on linux-gpib boards: on each board that opens, each primary
// address at which a listener answers (the library's ibln: the address is
// sent as a listen address and the board looks at NDAC; no IFC, no device
// clear, REN left as it is), asked for its identity and then unaddressed
// (UNT, UNL). Listed as GPIBN::PAD::INSTR.
#pragma once

#include <memory>
#include <string>

#include "backends/found_instrument.h"
#include "backends/instrument_search.h"
#include "runtime/deadline.h"

// libraryPath as the gpib back end loads it; every wait ends by listingEnd.
PlaceReport listGpibInstruments(const std::string& libraryPath, Deadline listingEnd);

// The search of cpy-qvx --list: the boards of the library that
// QVX_INTERFACE=gpib:N would load (gpibLibraryPath()).
std::unique_ptr<InstrumentSearch> startGpibSearch();
