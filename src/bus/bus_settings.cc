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

std::string interfaceProblem(const BusSettings& settings, const std::string& problem) {
  if (settings.interfaceSet) return problem;
  // The back ends name the setting they were given: "QVX_INTERFACE=gpib:0: ...".
  const std::string named = "QVX_INTERFACE=" + Text(DEFAULT_BUS_INTERFACE);
  const std::string told =
      "QVX_INTERFACE is not set, so the default " + Text(DEFAULT_BUS_INTERFACE) + " was tried";
  if (problem.rfind(named, 0) == 0) return told + problem.substr(named.size());
  return told + ": " + problem;
}
