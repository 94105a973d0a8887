#include "bus/bus_settings.h"

#include <algorithm>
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
  settings.interfaceSet = !interface.empty();
  settings.interfaceEmpty = interface.empty() && std::getenv("QVX_INTERFACE") != nullptr;
  settings.tracePath = environment("QVX_TRACE");
  const TextView timeout = environment("QVX_TIMEOUT");
  if (!timeout.empty()) {
    const auto seconds = parseUnsignedDecimal(timeout);
    if (!seconds) {
      problem = "QVX_TIMEOUT=" + Text(timeout) +
                " is not a time-out; give it in seconds, such as 30 or 0.5 (0 waits for ever)";
      return std::nullopt;
    }
    settings.timeoutSeconds = std::min(*seconds, LONGEST_BUS_TIMEOUT_SECONDS);
  }
  return settings;
}

Text interfaceNamed(const BusSettings& settings) {
  if (settings.interfaceSet) return "QVX_INTERFACE=" + settings.interface;
  return Text(defaultTakenWords(settings)) + ", so the default " + settings.interface +
         " was tried";
}

TextView defaultTakenWords(const BusSettings& settings) {
  return settings.interfaceEmpty ? "QVX_INTERFACE is set but empty" : "QVX_INTERFACE is not set";
}
