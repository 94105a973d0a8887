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
#include "backends/instrument_search.h"
#include "bus/bus_settings.h"
#include "runtime/text.h"

// Opens the back end for the whole setting, or gives what the open ended
// in: refused with a one-line problem (what was wrong and how to mend it),
// or signalled. The table, not the factory, names the setting before the
// problem.
using BusBackendFactory = OpenedBackend (*)(TextView setting, double timeoutSeconds);

// What the program, its usage, its manual and the README say of a back end
// comes from its row: the usage prints written, meaning and example, and the
// listing asks the search of each row; tests hold the manual, the README,
// the wire trace's layers and the whole runs against the rows.
struct BusBackendRow {
  TextView scheme;
  TextView written;  // the setting's form, as the usage and the problem lines show it
  TextView meaning;  // what it reaches, as the usage says it; a line feed goes on indented
  TextView example;  // a setting of the form, as the usage shows it
  BusBackendFactory factory;
  // The layer of its lines in the QVX_TRACE file; none for a back end
  // without a wire (the simulator).
  TextView traceLayer;
  // What cpy-qvx --list asks of it, or nullptr for a back end that finds
  // no instruments (the simulator).
  InstrumentSearchStart search;
};

std::span<const BusBackendRow> busBackendTable();

// Whether the back end of a setting (a VISA name included) writes a wire
// trace; a setting of no back end has none to write.
bool hasWireTrace(TextView setting);

// The back end for a QVX_INTERFACE setting, or what its open ended in. A
// setting that cannot be used gives a refused outcome whose words are one
// line for standard error, which names the setting once and then says what
// was wrong and how to mend it:
//   QVX_INTERFACE=gpib:3: ...
//   QVX_INTERFACE=GPIB0::5::INSTR (gpib:0): ...   a VISA name, and the setting
//                                                 whose back end failed
// An open that a signal cut short gives a signalled outcome.
OpenedBackend openBusBackend(TextView setting, double timeoutSeconds);
// The same for the settings as read: when QVX_INTERFACE was not set, the
// problem line names the default tried as interfaceNamed() says.
OpenedBackend openBusBackend(const BusSettings& settings);
