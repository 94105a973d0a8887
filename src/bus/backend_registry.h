// Bus back ends, found by the scheme of the QVX_INTERFACE setting: the text
// before its first ":" ("gpib" for gpib:N, "vxi11" for vxi11://..., "sim"
// for sim and sim:KEY=VALUE,...). openBusBackend (backend.h) hands the
// whole setting to the factory registered for its scheme.
//
// A back end registers itself from its own source file, at namespace scope:
//   QVX_REGISTER_BUS_BACKEND(gpib, openGpibBackend);
// and its folder's CMakeLists.txt (src/bus/gpib/, added when it exists)
// adds its sources with
//   qvx_bus_backend(gpib gpib_backend.cc ...)
// which puts them into qvxcore and links the registration into every
// program, although nothing calls it by name. A known scheme with no back
// end registered gives a problem line that says the back end is not built.
#pragma once

#include <memory>
#include <string>

#include "bus/backend.h"
#include "text.h"

// Opens the back end for the whole setting, or gives nullptr and a one-line
// problem: what was wrong and how to mend it.
using BusBackendFactory = std::unique_ptr<BusBackend> (*)(TextView setting,
                                                          double timeoutSeconds,
                                                          std::string& problem);

struct BusBackendRegistration {
  BusBackendRegistration(const char* scheme, BusBackendFactory factory);
};

#define QVX_REGISTER_BUS_BACKEND(SCHEME, FACTORY)                      \
  extern "C" BusBackendRegistration qvxBusBackend_##SCHEME;           \
  BusBackendRegistration qvxBusBackend_##SCHEME { #SCHEME, FACTORY }
