// The bus back end for QVX_INTERFACE=vxi11://HOST[:PORT][/NAME]: a VXI-11
// client that drives a LAN/GPIB gateway's interface and device links, or a
// LAN instrument's single link.
//
// Gateway: IFC, REN, DCL and the system-controller check go to the interface
// link NAME through device_docmd; output and input go to the device link
// "NAME,PRIMARY[,SECONDARY]", opened at its first use. LAN instrument: there
// is no bus to reset, so IFC and REN do nothing, and a clear of the whole
// interface or of the device is device_clear on the one link.
//
// Every operation, however many calls it takes, is bounded by the time-out
// (0: none) and a short margin for the server's own time-out reply.
#include "backends/vxi11/vxi11_backend.h"

#include <algorithm>
#include <map>
#include <utility>

#include "backends/bus_codes.h"
#include "backends/command_bytes.h"
#include "backends/vxi11/vxi11_client.h"
#include "backends/vxi11/vxi11_codes.h"
#include "backends/vxi11/vxi11_setting.h"

namespace {

// The longest that closing the links may hold up the end of a run.
constexpr double CLOSE_SECONDS = 1.0;

class Vxi11Backend final : public BusBackend {
 public:
  Vxi11Backend(Vxi11Setting setting, std::unique_ptr<Vxi11Client> client, Vxi11Link main,
               double timeoutSeconds)
      : setting_(std::move(setting)),
        client_(std::move(client)),
        main_(main),
        timeoutSeconds_(timeoutSeconds) {}
  ~Vxi11Backend() override;

  int reset() override;
  int clearAll() override;
  int clearDevice(DeviceAddress device) override;
  int output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) override;
  int enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
            const EnterRules& rules, size_t& stored, int& termination) override;

 private:
  RpcDeadline deadline() const { return rpcDeadlineAfter(timeoutSeconds_); }
  // The link that reaches device: the interface link without one.
  int linkFor(std::optional<DeviceAddress> device, const Vxi11Link*& link, RpcDeadline deadline);

  Vxi11Setting setting_;
  std::unique_ptr<Vxi11Client> client_;
  Vxi11Link main_;  // a gateway's interface link, or the LAN instrument's link
  std::map<std::pair<int, int>, Vxi11Link> devices_;
  double timeoutSeconds_;
};

Vxi11Backend::~Vxi11Backend() {
  const RpcDeadline until = rpcDeadlineAfter(CLOSE_SECONDS);
  for (const auto& [address, link] : devices_) {
    if (client_->connected()) client_->destroyLink(link, until);
  }
  if (client_->connected()) client_->destroyLink(main_, until);
}

int Vxi11Backend::linkFor(std::optional<DeviceAddress> device, const Vxi11Link*& link,
                          RpcDeadline until) {
  link = &main_;
  if (!device || !setting_.gateway()) return BUS_OK;
  const auto key = std::make_pair(device->primary, device->secondary);
  auto found = devices_.find(key);
  if (found == devices_.end()) {
    Vxi11Link opened;
    const int result = client_->createLink(setting_.deviceLinkName(*device), opened, until);
    if (result != BUS_OK) return result;
    found = devices_.emplace(key, opened).first;
  }
  link = &found->second;
  return BUS_OK;
}

int Vxi11Backend::reset() {
  if (!setting_.gateway()) return BUS_OK;
  const RpcDeadline until = deadline();
  int systemController = 0;
  int result = client_->docmdValue(main_, VXI11_CMD_BUS_STATUS,
                                   VXI11_STATUS_SYSTEM_CONTROLLER, systemController, until);
  if (result != BUS_OK) return result;
  if (systemController == 0) return BUS_E_NOT_CONTROLLER;
  result = client_->docmd(main_, VXI11_CMD_IFC_CONTROL, {}, until);
  if (result != BUS_OK) return result;
  int ignored = 0;
  return client_->docmdValue(main_, VXI11_CMD_REN_CONTROL, 1, ignored, until);
}

int Vxi11Backend::clearAll() {
  const RpcDeadline until = deadline();
  if (!setting_.gateway()) return client_->clear(main_, until);
  const char command = static_cast<char>(ieee488::DCL);
  return client_->docmd(main_, VXI11_CMD_SEND_COMMAND, TextView(&command, 1), until);
}

int Vxi11Backend::clearDevice(DeviceAddress device) {
  const RpcDeadline until = deadline();
  const Vxi11Link* link = nullptr;
  const int result = linkFor(device, link, until);
  return result != BUS_OK ? result : client_->clear(*link, until);
}

int Vxi11Backend::output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) {
  const RpcDeadline until = deadline();
  const Vxi11Link* link = nullptr;
  int result = linkFor(device, link, until);
  if (result != BUS_OK) return result;
  const size_t chunk = std::max<size_t>(1, link->maxRecvSize);
  do {
    const TextView piece = bytes.substr(0, chunk);
    size_t written = 0;
    result = client_->write(*link, piece, eoiOnLast && piece.size() == bytes.size(), written,
                            until);
    if (result != BUS_OK) return result;
    // A server that takes nothing of a non-empty piece would keep us here.
    if (written == 0 && !piece.empty()) return BUS_E_UNKNOWN;
    bytes.remove_prefix(written);
  } while (!bytes.empty());
  return BUS_OK;
}

int Vxi11Backend::enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
                        const EnterRules& rules, size_t& stored, int& termination) {
  stored = 0;
  termination = 0;
  const RpcDeadline until = deadline();
  const Vxi11Link* link = nullptr;
  int result = linkFor(device, link, until);
  if (result != BUS_OK) return result;
  const Vxi11TermChar termChar =
      rules.matchEnabled ? Vxi11TermChar(rules.matchCharacter) : std::nullopt;
  long allowed = VXI11_REASON_REQCNT;
  if (rules.matchEnabled) allowed |= VXI11_REASON_CHR;
  if (rules.eoiEnabled) allowed |= VXI11_REASON_END;
  for (;;) {
    size_t got = 0;
    long reason = 0;
    result = client_->read(*link, buffer + stored, count - stored, termChar, got, reason, until);
    stored += got;
    if (result != BUS_OK) return result;
    // The count is ours to judge; END is ignored when EOI is off.
    long bits = reason & allowed & ~VXI11_REASON_REQCNT;
    if (stored == count) bits |= VXI11_REASON_REQCNT;
    if (bits != 0) {
      termination = static_cast<int>(bits);
      return BUS_OK;
    }
    if (got == 0) return BUS_E_UNKNOWN;  // neither ended nor moved on
  }
}

// "host", "portmapper" and "link" problems each have their own mend.
std::string unusable(TextView setting, const std::string& problem, TextView mend) {
  return "QVX_INTERFACE=" + std::string(setting) + ": " + problem + "; " + std::string(mend);
}

}  // namespace

// Connects and opens the link NAME; nullptr and the problem, with how to
// mend it, when the setting cannot be used.
std::unique_ptr<BusBackend> openVxi11Backend(TextView setting, double timeoutSeconds,
                                             std::string& problem) {
  std::optional<Vxi11Setting> parsed = parseVxi11Setting(setting, problem);
  if (!parsed) return nullptr;
  const RpcDeadline until = rpcDeadlineAfter(timeoutSeconds);
  std::string why;
  auto client = Vxi11Client::connect(parsed->host, parsed->port, until, why);
  if (!client) {
    problem = unusable(setting, why,
                       parsed->port ? "check the host and that it serves VXI-11 on that port"
                                    : "check the host, start its portmapper (rpcbind), or give "
                                      "the server's port as vxi11://HOST:PORT/NAME");
    return nullptr;
  }
  Vxi11Link main;
  const int result = client->createLink(parsed->name, main, until);
  if (result != BUS_OK) {
    why = client->lastError() != VXI11_OK
              ? "the server refused the link " + parsed->name + " (VXI-11 error " +
                    std::to_string(client->lastError()) + ": " +
                    std::string(vxi11ErrorText(client->lastError())) + ")"
              : "the server did not answer create_link for " + parsed->name;
    problem = unusable(setting, why,
                       "name the gateway's interface (gpib0) or the instrument's link (inst0)");
    return nullptr;
  }
  return std::make_unique<Vxi11Backend>(std::move(*parsed), std::move(client), main,
                                        timeoutSeconds);
}
