// The bus back end for QVX_INTERFACE=vxi11://HOST[:PORT][/NAME]: a VXI-11
// client that drives a LAN/GPIB gateway's interface and device links, or a
// LAN instrument's single link.
//
// Gateway: IFC, REN, DCL and the system-controller check go to the interface
// link NAME through device_docmd; output and input go to the device link
// "NAME,PRIMARY[,SECONDARY]", opened at its first use. LAN instrument: there
// is no bus to reset, so IFC and REN do nothing, and a clear of the whole
// interface or of the device is device_clear on the one link. A gateway
// whose interface link answers device_docmd with "operation not supported"
// is driven from then on as a LAN instrument is: IFC and REN do nothing, and
// DCL is device_clear on the device links.
//
// A LAN instrument's link reads ahead (vxi11_read_ahead.h); a gateway's
// device links read each input with its own count, as the instrument on
// the bus must see it, unless QVX_GATEWAY_READ asks them to read ahead
// (vxi11_gateway_read.h). An instrument that refuses the larger request is
// read with each input's count from then on.
//
// Every operation, however many calls it takes, is bounded by the time-out
// (0: none) and a short margin for the server's own time-out reply. When
// the back end is destroyed (the run ends) it destroys its links, within a
// short bound however the server behaves.
#include "backends/vxi11/vxi11_backend.h"

#include <algorithm>
#include <map>
#include <utility>

#include "backends/bus_codes.h"
#include "backends/command_bytes.h"
#include "backends/vxi11/vxi11_client.h"
#include "backends/vxi11/vxi11_codes.h"
#include "backends/vxi11/vxi11_gateway_read.h"
#include "backends/vxi11/vxi11_read_ahead.h"
#include "backends/vxi11/vxi11_setting.h"
#include "backends/vxi11/vxi11_trace.h"
#include "runtime/side_output.h"
#include "runtime/wire_trace.h"

namespace {

// The device that DCL reaches through device_clear when no device link is
// open yet: the instrument at its usual address.
constexpr DeviceAddress USUAL_DEVICE = {1, -1};

class Vxi11Backend final : public BusBackend {
 public:
  // gatewayRead: the bytes that a read behind a gateway asks for, 0 for
  // each input's own count.
  Vxi11Backend(Vxi11Setting setting, std::unique_ptr<Vxi11Client> client, Vxi11Link main,
               double timeoutSeconds, size_t gatewayRead)
      : setting_(std::move(setting)),
        client_(std::move(client)),
        main_(main),
        timeoutSeconds_(timeoutSeconds) {
    if (!setting_.busBehind()) {
      readAhead_.emplace();
    } else if (gatewayRead > 0) {
      readAhead_.emplace(gatewayRead);
    }
  }
  ~Vxi11Backend() override;

  BusOutcome reset() override { return leftInFlight(resetBus()); }
  BusOutcome clearAll() override { return leftInFlight(clearBus()); }
  BusOutcome clearDevice(DeviceAddress device) override;
  BusOutcome output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) override;
  EnterResult enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
            const EnterRules& rules) override;

 private:
  Deadline deadline() const { return Deadline::ofTimeout(timeoutSeconds_); }
  // The link that reaches device: the interface link without one.
  Vxi11Outcome linkFor(std::optional<DeviceAddress> device, const Vxi11Link*& link,
                       Deadline deadline);
  // IFC, REN and DCL go to the interface link through device_docmd.
  bool busInFront() const { return setting_.gateway() && docmdServed_; }
  // A docmd's result; "operation not supported" turns docmd off for good.
  bool docmdRefused(const Vxi11Outcome& result);
  Vxi11Outcome clearDeviceLinks(Deadline deadline);
  // device_clear for DCL: a link that answers "operation not supported"
  // has no clear to do, and the run goes on.
  Vxi11Outcome clearForDcl(const Vxi11Link& link, Deadline deadline);
  void dropUnreadOutput() {
    if (readAhead_) readAhead_->drop();
  }
  Vxi11Outcome writeTo(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast);
  Vxi11EnterResult readFrom(std::optional<DeviceAddress> device, char* buffer, size_t count,
                            const EnterRules& rules, Deadline until);
  // Reads with the input's own count, going on after the bytes in sofar.
  Vxi11EnterResult readEach(const Vxi11Link& link, char* buffer, size_t count,
                            const EnterRules& rules, Deadline until, Vxi11EnterResult sofar);
  void readAheadRefused(long error, size_t count);
  Vxi11Outcome resetBus();
  Vxi11Outcome clearBus();
  // A call that got no reply in time is aborted at once, so that the words
  // can say whether the server still answers at all.
  Vxi11Outcome leftInFlight(Vxi11Outcome result);
  // result, with words when the server's error says that no instrument
  // answers at the device's address, or that the server went silent.
  BusOutcome said(const Vxi11Outcome& result, std::optional<DeviceAddress> device);

  Vxi11Setting setting_;
  std::unique_ptr<Vxi11Client> client_;
  Vxi11Link main_;  // a gateway's interface link, or the LAN instrument's link
  std::map<std::pair<int, int>, Vxi11Link> devices_;
  double timeoutSeconds_;
  bool docmdServed_ = true;
  std::optional<Vxi11ReadAhead> readAhead_;  // a LAN instrument's, or asked for; until refused
};

// One short bound for the whole leaving, however the server behaves: a
// share for aborting a call in flight (taken here, or at once when the call
// timed out), the rest for destroy_link; what the ending's side output
// waited (a standard error that takes nothing) comes off the bound.
Vxi11Backend::~Vxi11Backend() {
  dropUnreadOutput();
  const Deadline leaving = endingStepDeadline(Vxi11Client::LEAVE_SECONDS);
  client_->leave(leaving.earlier(Deadline::after(Vxi11Client::ABORT_SECONDS)));
  const Deadline until = leaving.earlier(
      Deadline::after(Vxi11Client::LEAVE_SECONDS - Vxi11Client::ABORT_SECONDS));
  for (const auto& [address, link] : devices_) {
    if (client_->connected()) client_->destroyLink(link, until);
  }
  if (client_->connected()) client_->destroyLink(main_, until);
}

Vxi11Outcome Vxi11Backend::linkFor(std::optional<DeviceAddress> device, const Vxi11Link*& link,
                                   Deadline until) {
  link = &main_;
  if (!device || !setting_.gateway()) return BUS_OK;
  const auto key = std::make_pair(device->primary, device->secondary);
  auto found = devices_.find(key);
  if (found == devices_.end()) {
    Vxi11Link opened;
    Vxi11Outcome result = client_->createLink(setting_.deviceLinkName(*device), opened, until);
    if (!result.ok()) return result;
    found = devices_.emplace(key, opened).first;
  }
  link = &found->second;
  return BUS_OK;
}

bool Vxi11Backend::docmdRefused(const Vxi11Outcome& result) {
  if (result.answeredWith(VXI11_NOT_SUPPORTED)) docmdServed_ = false;
  return !docmdServed_;
}

// REN is released during the IFC pulse and asserted again after it.
Vxi11Outcome Vxi11Backend::resetBus() {
  if (!busInFront()) return BUS_OK;
  const Deadline until = deadline();
  int systemController = 0;
  Vxi11Outcome result = client_->docmdValue(main_, VXI11_CMD_BUS_STATUS,
                                            VXI11_STATUS_SYSTEM_CONTROLLER, systemController, until);
  if (docmdRefused(result)) return BUS_OK;
  if (!result.ok()) return result;
  if (systemController == 0) return BUS_E_NOT_CONTROLLER;
  int ignored = 0;
  result = client_->docmdValue(main_, VXI11_CMD_REN_CONTROL, 0, ignored, until);
  if (result.ok()) result = client_->docmd(main_, VXI11_CMD_IFC_CONTROL, {}, until);
  if (result.ok()) result = client_->docmdValue(main_, VXI11_CMD_REN_CONTROL, 1, ignored, until);
  return docmdRefused(result) ? Vxi11Outcome() : result;
}

Vxi11Outcome Vxi11Backend::clearBus() {
  const Deadline until = deadline();
  dropUnreadOutput();
  if (!setting_.gateway()) return clearForDcl(main_, until);
  if (busInFront()) {
    const char command = static_cast<char>(ieee488::DCL);
    const Vxi11Outcome result =
        client_->docmd(main_, VXI11_CMD_SEND_COMMAND, TextView(&command, 1), until);
    if (!docmdRefused(result)) return result;
  }
  return clearDeviceLinks(until);
}

Vxi11Outcome Vxi11Backend::clearDeviceLinks(Deadline until) {
  if (devices_.empty()) {
    const Vxi11Link* opened = nullptr;
    if (Vxi11Outcome result = linkFor(USUAL_DEVICE, opened, until); !result.ok()) return result;
  }
  for (const auto& [address, link] : devices_) {
    if (Vxi11Outcome result = clearForDcl(link, until); !result.ok()) return result;
  }
  return BUS_OK;
}

Vxi11Outcome Vxi11Backend::clearForDcl(const Vxi11Link& link, Deadline until) {
  Vxi11Outcome result = client_->clear(link, until);
  if (!result.answeredWith(VXI11_NOT_SUPPORTED)) return result;
  if (wireTracing())
    traceVxi11Note("device_clear not supported on lid " + std::to_string(link.id) +
                   ": DCL does nothing there, and the run goes on");
  return BUS_OK;
}

BusOutcome Vxi11Backend::clearDevice(DeviceAddress device) {
  const Deadline until = deadline();
  dropUnreadOutput();
  const Vxi11Link* link = nullptr;
  const Vxi11Outcome result = linkFor(device, link, until);
  return said(!result.ok() ? result : client_->clear(*link, until), device);
}

// Errors by which a gateway says that nothing is at the address: device not
// accessible, I/O error (no listener, no handshake), invalid address.
bool noInstrumentError(long error) {
  return error == VXI11_NOT_ACCESSIBLE || error == VXI11_IO_ERROR ||
         error == VXI11_INVALID_ADDRESS;
}

Vxi11Outcome Vxi11Backend::leftInFlight(Vxi11Outcome result) {
  if (result.rpc != Ended::TIMED_OUT) return result;
  const Outcome aborted =
      client_->abortLeftCall(Deadline::after(Vxi11Client::ABORT_SECONDS));
  if (aborted.isSignalled()) return BUS_SIGNALLED;
  if (aborted.ended != Ended::TIMED_OUT) return result;
  result.happened = "the server or the network went silent";
  result.add(aborted.words + ": check the network and that the host and its VXI-11 server run");
  result.stillSending = false;
  return result;
}

BusOutcome Vxi11Backend::said(const Vxi11Outcome& outcome, std::optional<DeviceAddress> device) {
  const Vxi11Outcome result = leftInFlight(outcome);
  const long error = result.serverError;
  if (result.ok() || !result.answered || !noInstrumentError(error)) return result;
  const std::string at = device && setting_.gateway()
                             ? "primary address " + std::to_string(device->primary)
                             : "the link " + setting_.name;
  BusOutcome said = result;
  // The server answered: no wait of ours ran out, whatever the report.
  said.happened = "the server answered " + vxi11ErrorWords(error);
  said.add("no instrument answers at " + at +
           "; check that it is connected, switched on and set to that address");
  return said;
}

BusOutcome Vxi11Backend::output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) {
  dropUnreadOutput();
  return said(writeTo(device, bytes, eoiOnLast), device);
}

EnterResult Vxi11Backend::enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
                                const EnterRules& rules) {
  const Deadline until = deadline();
  Vxi11EnterResult result = readFrom(device, buffer, count, rules, until);
  if (result.outcome == BUS_E_TIMEOUT)
    result.outcome.stillSending = bytesStillCame(result.lastBytesNs, until);
  return {said(result.outcome, device), result.stored, result.termination};
}

Vxi11Outcome Vxi11Backend::writeTo(std::optional<DeviceAddress> device, TextView bytes,
                                   bool eoiOnLast) {
  const Deadline until = deadline();
  const Vxi11Link* link = nullptr;
  Vxi11Outcome result = linkFor(device, link, until);
  if (!result.ok()) return result;
  const size_t chunk = std::max<size_t>(1, link->maxRecvSize);
  do {
    const TextView piece = bytes.substr(0, chunk);
    size_t written = 0;
    result = client_->write(*link, piece, eoiOnLast && piece.size() == bytes.size(), written,
                            until);
    if (!result.ok()) return result;
    // A server that takes nothing of a non-empty piece would keep us here.
    if (written == 0 && !piece.empty())
      return {BUS_E_UNKNOWN, "device_write failed: the server took none of the bytes"};
    bytes.remove_prefix(written);
  } while (!bytes.empty());
  return BUS_OK;
}

Vxi11EnterResult Vxi11Backend::readFrom(std::optional<DeviceAddress> device, char* buffer,
                                        size_t count, const EnterRules& rules, Deadline until) {
  const Vxi11Link* link = nullptr;
  if (Vxi11Outcome result = linkFor(device, link, until); !result.ok()) return {result};
  if (!readAhead_ || count == 0) return readEach(*link, buffer, count, rules, until, {});
  long refused = VXI11_OK;
  Vxi11EnterResult result =
      readAhead_->enter(*client_, *link, buffer, count, rules, until, refused);
  if (refused == VXI11_OK) return result;
  result = readEach(*link, buffer, count, rules, until, result);
  // Refused for its size only when the input's own count was taken, or
  // answered with another error; a count that got no answer says nothing.
  const bool otherError = result.outcome.answered && result.outcome.serverError != refused;
  if (result.outcome.ok() || otherError) readAheadRefused(refused, count);
  return result;
}

void Vxi11Backend::readAheadRefused(long error, size_t count) {
  const size_t asked = readAhead_->requestSize();
  readAhead_.reset();
  if (!wireTracing()) return;
  traceVxi11Note("device_read of " + std::to_string(asked) + " bytes refused with " +
                 vxi11ErrorWords(error) + ", one of " + std::to_string(count) +
                 " bytes not: each read asks for its input's count from now on");
}

Vxi11EnterResult Vxi11Backend::readEach(const Vxi11Link& link, char* buffer, size_t count,
                                        const EnterRules& rules, Deadline until,
                                        Vxi11EnterResult sofar) {
  size_t stored = sofar.stored;
  const Vxi11TermChar termChar =
      rules.matchEnabled ? Vxi11TermChar(rules.matchCharacter) : std::nullopt;
  long allowed = VXI11_REASON_REQCNT;
  if (rules.matchEnabled) allowed |= VXI11_REASON_CHR;
  if (rules.eoiEnabled) allowed |= VXI11_REASON_END;
  for (;;) {
    size_t got = 0;
    long reason = 0;
    const Vxi11Outcome result =
        client_->read(link, buffer + stored, count - stored, termChar, got, reason, until);
    stored += got;
    if (got > 0) sofar.lastBytesNs = Deadline::nowNs();
    if (!result.ok()) return {result, stored, 0, sofar.lastBytesNs};
    // The count is ours to judge; END is ignored when EOI is off.
    long bits = reason & allowed & ~VXI11_REASON_REQCNT;
    if (stored == count) bits |= VXI11_REASON_REQCNT;
    if (bits != 0) return {BUS_OK, stored, static_cast<int>(bits)};
    if (got == 0) return {vxi11ReadStandsStill(), stored, 0};
  }
}

// A refused connection, or one that failed otherwise, is said without a
// mend; the other words of connectToHost carry their own.
bool connectWordsWithoutMend(ConnectFailure failure) {
  return failure == ConnectFailure::REFUSED || failure == ConnectFailure::OTHER;
}

// "host", "portmapper" and "link" problems each have their own mend.
std::string unusable(const std::string& problem, TextView mend) {
  return problem + "; " + std::string(mend);
}

// How create_link failed, in words, and its mend: a refused link is most
// often a wrong name; a server that does not answer is not helped by
// another one; one that closes the connection at once is most often not a
// VXI-11 server at all.
struct LinkFailure {
  Ended rpc;
  const char* before;  // "the server on HOST" BEFORE NAME AFTER
  const char* after;
  const char* mend;
};

constexpr LinkFailure LINK_FAILURES[] = {
    {Ended::TIMED_OUT, "did not answer create_link for ", "",
     "check that the server is running and not stuck, or set a longer QVX_TIMEOUT"},
    {Ended::BROKEN, "closed the connection at create_link for ", ": is this a VXI-11 port?",
     "check the host and port, or leave the port out to ask the host's portmapper"},
    {Ended::REFUSED, "answered create_link for ", " with a reply that is not VXI-11's",
     "check that the host and port serve VXI-11"},
};

std::string linkProblem(const Vxi11Setting& parsed, const Vxi11Outcome& created) {
  const long error = created.serverError;
  if (created.answered) {
    return unusable("the server refused the link " + parsed.name + " (" +
                        std::string(vxi11ErrorWords(error)) + ")",
                    "name the gateway's interface (gpib0) or the instrument's link (inst0)");
  }
  for (const LinkFailure& failure : LINK_FAILURES) {
    if (failure.rpc != created.rpc) continue;
    return unusable("the server on " + parsed.host + " " + failure.before + parsed.name +
                        failure.after,
                    failure.mend);
  }
  return unusable("create_link for " + parsed.name + " was cut short", "run it again");
}

}  // namespace

// Connects and opens the link NAME. A create_link that a signal cut short
// is left in flight: the connection closes with the client.
OpenedBackend openVxi11Backend(TextView setting, double timeoutSeconds) {
  std::string problem;
  std::optional<Vxi11Setting> parsed = parseVxi11Setting(setting, problem);
  if (!parsed) return OpenedBackend::refused(std::move(problem));
  const Deadline until = Deadline::ofTimeout(timeoutSeconds);
  std::string why;
  bool signalled = false;
  ConnectFailure failure = ConnectFailure::NONE;
  auto client =
      Vxi11Client::connect(parsed->host, parsed->port, until, why, &signalled, &failure);
  if (!client) {
    // The portmapper's words, and those of a host that gave no answer or
    // no name, say what to try.
    return OpenedBackend::failed(
        signalled, parsed->port && connectWordsWithoutMend(failure)
                       ? unusable(why, "check the host and that it serves VXI-11 on that port")
                       : why);
  }
  Vxi11Link main;
  const Vxi11Outcome created = client->createLink(parsed->name, main, until);
  if (!created.ok())
    return OpenedBackend::failed(created.isSignalled(), linkProblem(*parsed, created));
  // Refused, when it is no read size, before any back end is opened.
  std::string unread;
  const size_t gatewayRead = readGatewayReadSetting(unread).value_or(0);
  return std::make_unique<Vxi11Backend>(std::move(*parsed), std::move(client), main,
                                        timeoutSeconds, gatewayRead);
}
