// Instruments on Linux's usbtmc driver: each usbtmc node in sysfs, listed
// by its VISA name USB::0xVID::0xPID::SERIAL::INSTR (with ::IFACE when the
// device has several usbtmc interfaces) and asked for its identity through
// the usbtmc back end. A device without a serial number, which no VISA name
// reaches, is listed by its node, usbtmc:/dev/usbtmcN.
#pragma once

#include <memory>
#include <string>

#include "backends/found_instrument.h"
#include "backends/instrument_search.h"
#include "runtime/deadline.h"

// sysfsRoot is "/sys" but in tests; every wait ends by listingEnd.
PlaceReport listUsbtmcInstruments(const std::string& sysfsRoot, Deadline listingEnd);

// The search of cpy-qvx --list: the nodes in /sys.
std::unique_ptr<InstrumentSearch> startUsbtmcSearch();
