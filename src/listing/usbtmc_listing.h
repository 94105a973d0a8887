// Instruments on Linux's usbtmc driver: each usbtmc node in sysfs, listed
// by its VISA name USB::0xVID::0xPID::SERIAL::INSTR (with ::IFACE when the
// device has several usbtmc interfaces) and asked for its identity through
// the usbtmc back end. A device without a serial number, which no VISA name
// reaches, is listed by its node, usbtmc:/dev/usbtmcN.
#pragma once

#include <string>

#include "listing/found_instrument.h"
#include "runtime/deadline.h"

// sysfsRoot is "/sys" but in tests; every wait ends by listingEnd.
PlaceReport listUsbtmcInstruments(const std::string& sysfsRoot, Deadline listingEnd);
