#include "backends/hislip/hislip_listing.h"

#include <optional>

#include "backends/bus_codes.h"
#include "backends/hislip/avahi_library.h"
#include "backends/hislip/hislip_browse.h"
#include "backends/hislip/hislip_client.h"
#include "backends/hislip/hislip_setting.h"
#include "backends/identification.h"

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

// The service's line, or none when it takes no connection.
std::optional<FoundInstrument> identifyService(const HostPort& service, Deadline listingEnd) {
  const Deadline deadline = identifyDeadline(listingEnd);
  std::string problem;
  HislipClient::Opening opening;
  const auto client = HislipClient::open(service.host, service.port, HislipSetting{}.name,
                                         deadline, problem, &opening);
  if (!opening.connected) return std::nullopt;
  const std::string setting = "hislip://" + service.host + ":" + std::to_string(service.port);
  // A service that took the connection but gave no session in time (or
  // refused one) is there, as a silent VXI-11 host is.
  if (!client) return FoundInstrument{setting, std::string(NO_IDENTITY)};
  return FoundInstrument{setting, askSession(*client, deadline)};
}

}  // namespace

std::vector<FoundInstrument> identifyHislipServices(const std::vector<HostPort>& services,
                                                    Deadline listingEnd) {
  return identifyEachHost(services, listingEnd, identifyService);
}

namespace {

class HislipSearch : public InstrumentSearch {
 public:
  bool awaitsTheNetwork() const override { return true; }
  PlaceReport found(Deadline listingEnd) override {
    const std::vector<HostPort> services = browse_.services(listingEnd);
    return {identifyHislipServices(services, listingEnd), browse_.where()};
  }

 private:
  HislipBrowse browse_{AVAHI_LIBRARY_NAME, Deadline::after(BROWSE_SECONDS)};
};

}  // namespace

std::unique_ptr<InstrumentSearch> startHislipSearch() { return std::make_unique<HislipSearch>(); }
