#include "bus/bus_settings.h"

#include <cstdlib>

#include "runtime/decimal_number.h"

namespace {

TextView environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? TextView{} : TextView(value);
}

}  // namespace

std::optional<BusSettings> readBusSettings(std::string& problem) {
  BusSettings settings;
  const TextView interface = environment("QVX_INTERFACE");
  settings.interface = interface.empty() ? DEFAULT_BUS_INTERFACE : interface;
  const TextView timeout = environment("QVX_TIMEOUT");
  if (!timeout.empty()) {
    const auto seconds = parseUnsignedDecimal(timeout);
    if (!seconds) {
      problem = "QVX_TIMEOUT=" + Text(timeout) +
                " is not a time-out; give it in seconds, such as 30 or 0.5 (0 waits for ever)";
      return std::nullopt;
    }
    settings.timeoutSeconds = *seconds;
  }
  return settings;
}
