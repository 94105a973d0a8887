#include "backends/identification.h"

#include "backends/bus_codes.h"
#include "backends/found_instrument.h"
#include "runtime/wait.h"

Deadline identifyDeadline(Deadline listingEnd) {
  return Deadline::after(IDENTIFY_SECONDS).earlier(listingEnd);
}

std::optional<double> identifySeconds(Deadline listingEnd) {
  const double left = identifyDeadline(listingEnd).secondsLeft();
  if (!(left > 0.001)) return std::nullopt;
  return left;
}

std::string askIdentity(BusBackend& backend, std::optional<DeviceAddress> device) {
  if (!backend.output(device, IDENTIFICATION_QUERY, true).ok())
    return std::string(NO_IDENTITY);
  char answer[IDENTIFICATION_ROOM];
  const EnterRules toEoi{true, false, 0};
  const EnterResult result = backend.enter(device, answer, sizeof answer, toEoi);
  if (!result.outcome.ok()) return std::string(NO_IDENTITY);
  return identityText(TextView(answer, result.stored));
}

std::vector<FoundInstrument> identifyEachHost(const std::vector<HostPort>& hosts,
                                              Deadline listingEnd, HostIdentification identify) {
  std::vector<FoundInstrument> found;
  for (const HostPort& host : hosts) {
    if (checkWait(Deadline::forEver()) == WaitOutcome::SIGNALLED) break;
    if (auto line = identify(host, listingEnd)) found.push_back(std::move(*line));
  }
  return found;
}
