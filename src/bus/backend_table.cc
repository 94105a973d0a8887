#include "bus/backend_table.h"

#include "backends/gpib/gpib_backend.h"
#include "backends/gpib/gpib_listing.h"
#include "backends/hislip/hislip_backend.h"
#include "backends/hislip/hislip_listing.h"
#include "backends/sim/sim_backend.h"
#include "backends/usbtmc/usbtmc_backend.h"
#include "backends/usbtmc/usbtmc_listing.h"
#include "backends/vxi11/vxi11_backend.h"
#include "backends/vxi11/vxi11_listing.h"
#include "bus/instrument_address.h"
#include "bus/visa_name.h"
#include "runtime/letter_case.h"

namespace {

constexpr BusBackendRow BACKENDS[] = {
    {"gpib", "gpib:N", "linux-gpib board N, 0 to 15", "gpib:0", openGpibSetting, "gpib",
     startGpibSearch},
    {"vxi11", "vxi11://HOST[:PORT][/NAME]",
     "a VXI-11 LAN/GPIB gateway, interface link NAME (gpib0 when left out),\n"
     "or a LAN instrument, NAME inst0",
     "vxi11://192.0.2.10/gpib0", openVxi11Backend, "vxi11", startVxi11Search},
    {"hislip", "hislip://HOST[:PORT][/NAME]",
     "a LAN instrument over HiSLIP, port 4880 and NAME hislip0 when left out",
     "hislip://192.0.2.11", openHislipBackend, "hislip", startHislipSearch},
    {"usbtmc", "usbtmc:/dev/usbtmcN", "a USB instrument or USB/GPIB adapter (Linux's usbtmc driver)",
     "usbtmc:/dev/usbtmc0", openUsbtmcBackend, "usbtmc", startUsbtmcSearch},
    {"sim", "sim[:KEY=VALUE,...]",
     "the built-in simulated instrument; keys image=N, format=TEXT, stall=N,\n"
     "rate=B, fault=absent|not-controller|no-instrument, trace=PATH",
     "sim:image=100000,trace=bus.trace", openSimBackend, "", nullptr},
};

Text formList() {
  Text list;
  for (const BusBackendRow& row : BACKENDS) {
    if (!list.empty()) list += &row == &BACKENDS[std::size(BACKENDS) - 1] ? " or " : ", ";
    list += row.written;
  }
  return list;
}

// The row of the setting's scheme, in any case: the text before its first
// ":" (all of "sim"), unless that ":" begins the "::" of a VISA name
// (GPIB::5::INSTR).
const BusBackendRow* rowFor(TextView setting) {
  const size_t colon = setting.find(':');
  if (colon != TextView::npos && setting.substr(colon, 2) == "::") return nullptr;
  const TextView scheme = setting.substr(0, colon);
  for (const BusBackendRow& row : BACKENDS)
    if (sameIgnoringCase(row.scheme, scheme)) return &row;
  return nullptr;
}

// The back end that a VISA name stands for, at the address it gives the
// instrument. A problem of that back end is one of the setting the name
// stands for, so the subject gains it: "QVX_INTERFACE=NAME (SETTING)".
OpenedBackend openVisaName(TextView name, double timeoutSeconds, Text& subject) {
  std::string problem;
  const std::optional<VisaTarget> target = parseVisaName(name, problem);
  if (!target) return OpenedBackend::refused(std::move(problem));
  // Every setting a name stands for has its row (a name's own setting may
  // itself look like a VISA name: usbtmc:VID::PID::SERIAL).
  const BusBackendRow* row = rowFor(target->setting);
  if (row == nullptr)
    return OpenedBackend::refused("this build cannot reach that kind of instrument");
  subject += " (" + target->setting + ")";
  OpenedBackend opened = row->factory(target->setting, timeoutSeconds);
  if (opened && target->instrument)
    opened.backend = atInstrumentAddress(std::move(opened.backend), *target->instrument);
  return opened;
}

// The back end, or what its open ended in, still without the setting's
// name.
OpenedBackend openSetting(TextView setting, double timeoutSeconds, Text& subject) {
  // A setting that starts with a scheme is that back end's, whatever its
  // values hold (sim:trace=a::b); only then is it read as a VISA name.
  if (const BusBackendRow* row = rowFor(setting)) return row->factory(setting, timeoutSeconds);
  if (isVisaName(setting)) return openVisaName(setting, timeoutSeconds, subject);
  return OpenedBackend::refused("not a bus interface; set QVX_INTERFACE to " + formList() +
                                ", or a VISA resource name such as GPIB0::5::INSTR");
}

// The one place where a problem line gets the name of its setting.
OpenedBackend openNamed(TextView setting, double timeoutSeconds, Text subject) {
  OpenedBackend opened = openSetting(setting, timeoutSeconds, subject);
  if (!opened) opened.outcome.words = subject + ": " + opened.outcome.words;
  return opened;
}

}  // namespace

std::span<const BusBackendRow> busBackendTable() { return BACKENDS; }

bool hasWireTrace(TextView setting) {
  if (const BusBackendRow* row = rowFor(setting)) return !row->traceLayer.empty();
  return isVisaName(setting);
}

OpenedBackend openBusBackend(TextView setting, double timeoutSeconds) {
  return openNamed(setting, timeoutSeconds, "QVX_INTERFACE=" + Text(setting));
}

OpenedBackend openBusBackend(const BusSettings& settings) {
  return openNamed(settings.interface, settings.timeoutSeconds, interfaceNamed(settings));
}
