#include "listing/hislip_listing.h"

#include "backends/bus_codes.h"
#include "backends/hislip/hislip_client.h"
#include "backends/hislip/hislip_setting.h"
#include "listing/identification.h"
#include "runtime/breaks.h"
#include "runtime/wait.h"

namespace {

std::string askSession(HislipClient& client, Deadline deadline) {
  if (client.write(IDENTIFICATION_QUERY, true, deadline) != BUS_OK)
    return std::string(NO_IDENTITY);
  char answer[IDENTIFICATION_ROOM];
  size_t stored = 0;
  int termination = 0;
  const EnterRules toEnd{true, false, 0};
  if (client.read(answer, sizeof answer, toEnd, stored, termination, deadline) != BUS_OK)
    return std::string(NO_IDENTITY);
  return identityText(TextView(answer, stored));
}

}  // namespace

std::vector<FoundInstrument> identifyHislipServices(const std::vector<HostPort>& services,
                                                    Deadline listingEnd) {
  std::vector<FoundInstrument> found;
  for (const HostPort& service : services) {
    // A signal ends the probing; the listing takes it (listing.cc).
    if (checkWait(Deadline::forEver()) == WaitOutcome::SIGNALLED) break;
    const Deadline deadline = identifyDeadline(listingEnd);
    std::string problem;
    const auto client =
        HislipClient::open(service.host, service.port, HislipSetting{}.name, deadline, problem);
    if (!client) continue;
    found.push_back({"hislip://" + service.host + ":" + std::to_string(service.port),
                     askSession(*client, deadline)});
  }
  return found;
}
