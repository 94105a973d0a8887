#include "backends/vxi11/vxi11_listing.h"

#include "backends/bus_codes.h"
#include "backends/identification.h"
#include "backends/vxi11/vxi11_client.h"
#include "backends/vxi11/vxi11_codes.h"
#include "runtime/wait.h"

namespace {

constexpr const char* LAN_INSTRUMENT = "inst0";

// The answer to END, read in as many device_reads as it takes, the deadline
// asked on every pass: a server that answers each read at once with nothing
// is one that does not answer.
std::string readAnswer(Vxi11Client& client, const Vxi11Link& link, Deadline deadline) {
  char answer[IDENTIFICATION_ROOM];
  size_t stored = 0;
  long reason = 0;
  while ((reason & VXI11_REASON_END) == 0 && stored < sizeof answer) {
    if (checkWait(deadline) != WaitOutcome::READY) return std::string(NO_IDENTITY);
    size_t got = 0;
    if (!client.read(link, answer + stored, sizeof answer - stored, std::nullopt, got, reason,
                     deadline)
             .ok())
      return std::string(NO_IDENTITY);
    stored += got;
  }
  return identityText(TextView(answer, stored));
}

std::string askLink(Vxi11Client& client, const Vxi11Link& link, Deadline deadline) {
  size_t written = 0;
  if (!client.write(link, IDENTIFICATION_QUERY, true, written, deadline).ok() ||
      written != IDENTIFICATION_QUERY.size())
    return std::string(NO_IDENTITY);
  return readAnswer(client, link, deadline);
}

// The host's line, or none when no connection is made.
std::optional<FoundInstrument> identifyHost(const HostPort& host, Deadline listingEnd) {
  const Deadline deadline = identifyDeadline(listingEnd);
  std::string problem;
  const auto client = Vxi11Client::connect(host.host, host.port, deadline, problem);
  if (!client) return std::nullopt;
  const std::string base = "vxi11://" + host.host + "/";
  Vxi11Link link;
  if (const Vxi11Outcome created = client->createLink(LAN_INSTRUMENT, link, deadline);
      !created.ok()) {
    // The server's own refusal names a gateway; a link that did not come
    // in time says nothing of what the host is.
    const bool refused = created.answered && created.serverError != VXI11_OK;
    return FoundInstrument{base + (refused ? "gpib0" : LAN_INSTRUMENT), std::string(NO_IDENTITY)};
  }
  const std::string identity = askLink(*client, link, deadline);
  const Deadline leaving = Deadline::after(Vxi11Client::LEAVE_SECONDS);
  client->leave(leaving);
  if (client->connected()) client->destroyLink(link, leaving);
  return FoundInstrument{base + LAN_INSTRUMENT, identity};
}

}  // namespace

std::vector<FoundInstrument> identifyVxi11Hosts(const std::vector<HostPort>& hosts,
                                                Deadline listingEnd) {
  return identifyEachHost(hosts, listingEnd, identifyHost);
}

namespace {

class Vxi11Search : public InstrumentSearch {
 public:
  bool awaitsTheNetwork() const override { return true; }
  PlaceReport found(Deadline listingEnd) override {
    const std::vector<HostPort> hosts = sweep_.answers(sweepEnd_);
    return {identifyVxi11Hosts(hosts, listingEnd), "VXI-11 portmappers " + sweep_.where() + ": none"};
  }

 private:
  PortmapperSweep sweep_{VXI11_CORE_PROGRAM};
  Deadline sweepEnd_ = Deadline::after(SWEEP_SECONDS);
};

}  // namespace

std::unique_ptr<InstrumentSearch> startVxi11Search() { return std::make_unique<Vxi11Search>(); }
