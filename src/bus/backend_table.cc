#include "bus/backend_table.h"

#include "backends/gpib/gpib_backend.h"
#include "backends/hislip/hislip_backend.h"
#include "backends/sim/sim_backend.h"
#include "backends/usbtmc/usbtmc_backend.h"
#include "backends/vxi11/vxi11_backend.h"
#include "bus/instrument_address.h"
#include "bus/visa_name.h"
#include "runtime/letter_case.h"

namespace {

constexpr BusBackendRow BACKENDS[] = {
    {"gpib", "gpib:N", openGpibSetting, true},
    {"vxi11", "vxi11://HOST[:PORT][/NAME]", openVxi11Backend, true},
    {"hislip", "hislip://HOST[:PORT][/NAME]", openHislipBackend, true},
    {"usbtmc", "usbtmc:/dev/usbtmcN", openUsbtmcBackend, true},
    {"sim", "sim[:KEY=VALUE,...]", openSimBackend, false},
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
std::unique_ptr<BusBackend> openVisaName(TextView name, double timeoutSeconds,
                                         std::string& problem, Text& subject) {
  const std::optional<VisaTarget> target = parseVisaName(name, problem);
  if (!target) return nullptr;
  // Every setting a name stands for has its row (a name's own setting may
  // itself look like a VISA name: usbtmc:VID::PID::SERIAL).
  const BusBackendRow* row = rowFor(target->setting);
  if (row == nullptr) {
    problem = "this build cannot reach that kind of instrument";
    return nullptr;
  }
  subject += " (" + target->setting + ")";
  std::unique_ptr<BusBackend> backend = row->factory(target->setting, timeoutSeconds, problem);
  if (backend && target->instrument) return atInstrumentAddress(std::move(backend), *target->instrument);
  return backend;
}

// The back end, or what was wrong and how to mend it, still without the
// setting's name.
std::unique_ptr<BusBackend> openSetting(TextView setting, double timeoutSeconds,
                                        std::string& problem, Text& subject) {
  // A setting that starts with a scheme is that back end's, whatever its
  // values hold (sim:trace=a::b); only then is it read as a VISA name.
  if (const BusBackendRow* row = rowFor(setting)) return row->factory(setting, timeoutSeconds, problem);
  if (isVisaName(setting)) return openVisaName(setting, timeoutSeconds, problem, subject);
  problem = "not a bus interface; set QVX_INTERFACE to " + formList() +
            ", or a VISA resource name such as GPIB0::5::INSTR";
  return nullptr;
}

// The one place where a problem line gets the name of its setting.
std::unique_ptr<BusBackend> openNamed(TextView setting, double timeoutSeconds,
                                      std::string& problem, Text subject) {
  std::unique_ptr<BusBackend> backend = openSetting(setting, timeoutSeconds, problem, subject);
  if (!backend) problem = subject + ": " + problem;
  return backend;
}

}  // namespace

std::span<const BusBackendRow> busBackendTable() { return BACKENDS; }

bool hasWireTrace(TextView setting) {
  if (const BusBackendRow* row = rowFor(setting)) return row->wire;
  return isVisaName(setting);
}

std::unique_ptr<BusBackend> openBusBackend(TextView setting, double timeoutSeconds,
                                           std::string& problem) {
  return openNamed(setting, timeoutSeconds, problem, "QVX_INTERFACE=" + Text(setting));
}

std::unique_ptr<BusBackend> openBusBackend(const BusSettings& settings, std::string& problem) {
  return openNamed(settings.interface, settings.timeoutSeconds, problem, interfaceNamed(settings));
}
