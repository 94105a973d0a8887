// A LAN instrument has no bus of its own: there is nothing to send IFC to
// and no device address to send, so the address is not used, IFC does
// nothing, REN is the session's remote state and both kinds of clear are a
// HiSLIP device clear.
#include "backends/hislip/hislip_backend.h"

#include "backends/bus_codes.h"
#include "backends/hislip/hislip_client.h"
#include "backends/hislip/hislip_setting.h"

namespace {

class HislipBackend final : public BusBackend {
 public:
  HislipBackend(std::unique_ptr<HislipClient> client, double timeoutSeconds)
      : client_(std::move(client)), timeoutSeconds_(timeoutSeconds) {}

  BusOutcome reset() override { return client_->remoteEnable(true, deadline()); }
  BusOutcome clearAll() override { return client_->deviceClear(deadline()); }
  BusOutcome clearDevice(DeviceAddress) override { return client_->deviceClear(deadline()); }
  BusOutcome output(std::optional<DeviceAddress>, TextView bytes, bool eoiOnLast) override {
    return client_->write(bytes, eoiOnLast, deadline());
  }
  EnterResult enter(std::optional<DeviceAddress>, char* buffer, size_t count, const EnterRules& rules) override {
    size_t stored = 0;
    int termination = 0;
    if (count == 0) return {BUS_OK, stored, termination};
    BusOutcome outcome = client_->read(buffer, count, rules, stored, termination, deadline());
    return {std::move(outcome), stored, termination};
  }

 private:
  Deadline deadline() const { return Deadline::ofTimeout(timeoutSeconds_); }

  std::unique_ptr<HislipClient> client_;
  double timeoutSeconds_;
};

// Failures after the connection (Initialize refused, no answer to it),
// and a refused or failed connection, get the mend; a host that gave no
// answer or no name, or a signal, has words of its own.
bool needsMend(ConnectFailure failure) {
  return failure == ConnectFailure::NONE || failure == ConnectFailure::REFUSED ||
         failure == ConnectFailure::OTHER;
}

}  // namespace

OpenedBackend openHislipBackend(TextView setting, double timeoutSeconds) {
  std::string problem;
  const std::optional<HislipSetting> parsed = parseHislipSetting(setting, problem);
  if (!parsed) return OpenedBackend::refused(std::move(problem));
  std::string why;
  HislipClient::Opening opening;
  auto client = HislipClient::open(parsed->host, parsed->port, parsed->name,
                                   Deadline::ofTimeout(timeoutSeconds), why, &opening);
  if (!client) {
    return OpenedBackend::failed(
        opening.signalled, needsMend(opening.failure) ? why + "; check the host, that it serves HiSLIP on that "
                                              "port (4880 unless given) and the sub-address "
                                              "(hislip0 unless given)"
                                      : why);
  }
  return std::make_unique<HislipBackend>(std::move(client), timeoutSeconds);
}
