#include "bus/backend_table.h"

#include "backends/gpib/gpib_backend.h"
#include "backends/hislip/hislip_backend.h"
#include "backends/sim/sim_backend.h"
#include "backends/vxi11/vxi11_backend.h"

namespace {

constexpr BusBackendRow BACKENDS[] = {
    {"gpib", "gpib:N", openGpibSetting},
    {"vxi11", "vxi11://HOST[:PORT][/NAME]", openVxi11Backend},
    {"hislip", "hislip://HOST[:PORT][/NAME]", openHislipBackend},
    {"sim", "sim[:KEY=VALUE,...]", openSimBackend},
};

Text formList() {
  Text list;
  for (const BusBackendRow& row : BACKENDS) {
    if (!list.empty()) list += &row == &BACKENDS[std::size(BACKENDS) - 1] ? " or " : ", ";
    list += row.written;
  }
  return list;
}

}  // namespace

std::span<const BusBackendRow> busBackendTable() { return BACKENDS; }

std::unique_ptr<BusBackend> openBusBackend(TextView setting, double timeoutSeconds,
                                           std::string& problem) {
  const TextView scheme = setting.substr(0, setting.find(':'));
  for (const BusBackendRow& row : BACKENDS)
    if (row.scheme == scheme) return row.factory(setting, timeoutSeconds, problem);
  problem = "QVX_INTERFACE=" + Text(setting) + " is not a bus interface; set QVX_INTERFACE to " +
            formList();
  return nullptr;
}
