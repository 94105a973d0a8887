// The bus back ends, one row each, found by the scheme of the QVX_INTERFACE
// setting, in any case: the text before its first ":" ("gpib" for gpib:N,
// "vxi11" for vxi11://..., "sim" for sim and sim:KEY=VALUE,...). A setting
// with a scheme is that back end's whatever follows; one without is read
// as a VISA name. A back end is one folder under src/backends/ whose header
// declares its factory, and one row here.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

// Opens the back end for the whole setting, or gives nullptr and a one-line
// problem: what was wrong and how to mend it.
using BusBackendFactory = std::unique_ptr<BusBackend> (*)(TextView setting,
                                                          double timeoutSeconds,
                                                          std::string& problem);

struct BusBackendRow {
  TextView scheme;
  TextView written;  // the setting's form, as the problem lines show it
  BusBackendFactory factory;
};

std::span<const BusBackendRow> busBackendTable();

// The back end that QVX_INTERFACE names. A setting that cannot be used gives
// nullptr and a one-line problem, with how to mend it, for standard error.
std::unique_ptr<BusBackend> openBusBackend(TextView setting, double timeoutSeconds,
                                           std::string& problem);
