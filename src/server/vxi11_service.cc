#include "server/vxi11_service.h"

#include <algorithm>
#include <atomic>

#include "backends/bus_codes.h"
#include "backends/command_bytes.h"
#include "backends/vxi11/vxi11_codes.h"
#include "runtime/decimal_number.h"
#include "runtime/letter_case.h"

namespace {

// Beside the adapter's command bytes: go to local and group execute trigger.
constexpr char GTL = 0x01;
constexpr char GET = 0x08;
constexpr int OWN_ADDRESS = 30;
constexpr int INSTRUMENT_ADDRESS = 1;
// The shortest wait a request's io_timeout gives: 0 asks for no wait, which
// the simulated bus cannot do, and to it means for ever.
constexpr double SHORTEST_WAIT_SECONDS = 0.001;

constexpr TextView INTERFACE_NAME = "gpib0";
constexpr TextView INSTRUMENT_NAME = "inst0";

// A decimal field of a device name, from 0 to max.
std::optional<int> addressField(TextView text, int max) {
  const auto value = parseWholeNumber(text);
  if (!value || *value > static_cast<uint64_t>(max)) return std::nullopt;
  return static_cast<int>(*value);
}

// "P" or "P,S" after "gpib0,"; nullopt for an address that no device has.
std::optional<DeviceAddress> deviceAddress(TextView fields) {
  const size_t comma = fields.find(',');
  const auto primary = addressField(fields.substr(0, comma), 30);
  if (!primary || *primary == OWN_ADDRESS) return std::nullopt;
  DeviceAddress device{*primary, -1};
  if (comma != TextView::npos) {
    const auto secondary = addressField(fields.substr(comma + 1), 30);
    if (!secondary) return std::nullopt;
    device.secondary = *secondary;
  }
  return device;
}

// A 16-bit docmd value in the byte order that the caller chose.
std::optional<int> docmdValue(TextView data, bool networkOrder) {
  if (data.size() != 2) return std::nullopt;
  const auto high = static_cast<unsigned char>(data[networkOrder ? 0 : 1]);
  const auto low = static_cast<unsigned char>(data[networkOrder ? 1 : 0]);
  return high << 8 | low;
}

Text docmdAnswer(int value, bool networkOrder) {
  const char high = static_cast<char>((value >> 8) & 0xFF);
  const char low = static_cast<char>(value & 0xFF);
  return networkOrder ? Text{high, low} : Text{low, high};
}

long vxi11Of(int busError) { return vxi11ErrorForBus(busError); }

std::atomic<long> nextLid{1};

}  // namespace

void Vxi11Service::setIoTimeout(unsigned long millis) {
  bus_.setTimeout(std::max(static_cast<double>(millis) / 1000, SHORTEST_WAIT_SECONDS));
}

long Vxi11Service::createLink(TextView device, long& lid) {
  lid = 0;
  Link link{std::nullopt};
  if (sameIgnoringCase(device, INSTRUMENT_NAME)) {
    link.device = DeviceAddress{INSTRUMENT_ADDRESS, -1};
  } else if (sameIgnoringCase(device.substr(0, INTERFACE_NAME.size()), INTERFACE_NAME)) {
    TextView rest = device.substr(INTERFACE_NAME.size());
    if (!rest.empty()) {
      if (rest.front() != ',') return VXI11_NOT_ACCESSIBLE;
      link.device = deviceAddress(rest.substr(1));
      if (!link.device) return VXI11_INVALID_ADDRESS;
    }
  } else {
    return VXI11_NOT_ACCESSIBLE;
  }
  if (!bus_.interfacePresent()) return VXI11_NOT_ACCESSIBLE;
  if (links_.size() >= MAX_LINKS) return VXI11_OUT_OF_RESOURCES;
  lid = nextLid++;
  links_.emplace(lid, link);
  return VXI11_OK;
}

long Vxi11Service::destroyLink(long lid) {
  if (links_.erase(lid) == 0) return VXI11_INVALID_LINK;
  lock_.release(lid);
  return VXI11_OK;
}

long Vxi11Service::usable(long lid, const Link*& link) const {
  const auto found = links_.find(lid);
  if (found == links_.end()) return VXI11_INVALID_LINK;
  if (lock_.heldByOther(lid)) return VXI11_LOCKED;
  link = &found->second;
  return VXI11_OK;
}

long Vxi11Service::addressAndSend(const Link& link, TextView command) {
  Text bytes = link.device ? listenAddressing(*link.device) : Text();
  bytes += command;
  return vxi11Of(bus_.sendCommand(bytes));
}

long Vxi11Service::write(long lid, TextView data, bool end, size_t& written) {
  written = 0;
  const Link* link = nullptr;
  if (const long error = usable(lid, link); error != VXI11_OK) return error;
  if (link->device) {
    if (const int result = bus_.sendCommand(listenAddressing(*link->device)); result != BUS_OK)
      return vxi11Of(result);
  }
  const int result = bus_.sendData(data, end);
  if (result == BUS_OK) written = data.size();
  return vxi11Of(result);
}

long Vxi11Service::read(long lid, char* buffer, size_t requestSize, int termChar,
                        size_t& stored, long& reason) {
  stored = 0;
  reason = 0;
  const Link* link = nullptr;
  if (const long error = usable(lid, link); error != VXI11_OK) return error;
  if (link->device) {
    if (const int result = bus_.sendCommand(talkAddressing(*link->device)); result != BUS_OK)
      return vxi11Of(result);
  }
  int termination = 0;
  const int result = bus_.receiveData(buffer, requestSize, true, termChar, stored, termination);
  reason = termination;
  return vxi11Of(result);
}

long Vxi11Service::clear(long lid) {
  const Link* link = nullptr;
  if (const long error = usable(lid, link); error != VXI11_OK) return error;
  const char command = static_cast<char>(link->device ? ieee488::SDC : ieee488::DCL);
  return addressAndSend(*link, TextView(&command, 1));
}

long Vxi11Service::trigger(long lid) {
  const Link* link = nullptr;
  if (const long error = usable(lid, link); error != VXI11_OK) return error;
  return addressAndSend(*link, TextView(&GET, 1));
}

long Vxi11Service::remote(long lid) {
  const Link* link = nullptr;
  if (const long error = usable(lid, link); error != VXI11_OK) return error;
  if (const int result = bus_.remoteEnable(true); result != BUS_OK) return vxi11Of(result);
  return link->device ? addressAndSend(*link, {}) : VXI11_OK;
}

long Vxi11Service::local(long lid) {
  const Link* link = nullptr;
  if (const long error = usable(lid, link); error != VXI11_OK) return error;
  if (link->device) return addressAndSend(*link, TextView(&GTL, 1));
  return vxi11Of(bus_.remoteEnable(false));
}

// A serial poll: UNL, our listen address, SPE, the device's talk address;
// its status byte; then SPD and UNT.
long Vxi11Service::readStatusByte(long lid, unsigned char& status) {
  using namespace ieee488;
  status = 0;
  const Link* link = nullptr;
  if (const long error = usable(lid, link); error != VXI11_OK) return error;
  if (!link->device) return VXI11_NOT_SUPPORTED;  // no device to poll
  const Text talk = talkAddressing(*link->device);
  const Text enable = Text{static_cast<char>(UNL), static_cast<char>(OWN_LISTEN),
                           static_cast<char>(SPE)} +
                      talk.substr(2);
  if (const int result = bus_.sendCommand(enable); result != BUS_OK) return vxi11Of(result);
  char byte = 0;
  size_t stored = 0;
  int termination = 0;
  const int result = bus_.receiveData(&byte, 1, false, -1, stored, termination);
  const Text disable = {static_cast<char>(SPD), static_cast<char>(UNT)};
  const int ended = bus_.sendCommand(disable);
  status = static_cast<unsigned char>(byte);
  return vxi11Of(result != BUS_OK ? result : ended);
}

// A link that holds the lock already is refused like any other.
long Vxi11Service::lock(long lid) {
  if (links_.count(lid) == 0) return VXI11_INVALID_LINK;
  return lock_.take(lid) ? VXI11_OK : VXI11_LOCKED;
}

long Vxi11Service::unlock(long lid) {
  if (links_.count(lid) == 0) return VXI11_INVALID_LINK;
  return lock_.release(lid) ? VXI11_OK : VXI11_NO_LOCK;
}

long Vxi11Service::busStatus(int selector, int& value) const {
  switch (selector) {
    case VXI11_STATUS_REMOTE: value = bus_.remoteEnabled(); return VXI11_OK;
    case VXI11_STATUS_SYSTEM_CONTROLLER: value = bus_.systemController(); return VXI11_OK;
    case VXI11_STATUS_CONTROLLER_IN_CHARGE: value = bus_.activeController(); return VXI11_OK;
    case VXI11_STATUS_TALKER: value = bus_.addressedToTalk(); return VXI11_OK;
    case VXI11_STATUS_LISTENER: value = bus_.addressedToListen(); return VXI11_OK;
    case VXI11_STATUS_BUS_ADDRESS: value = OWN_ADDRESS; return VXI11_OK;
    case VXI11_STATUS_SRQ:
    case VXI11_STATUS_NDAC: value = 0; return VXI11_OK;
    default: return VXI11_PARAMETER_ERROR;
  }
}

long Vxi11Service::docmd(long lid, long command, TextView dataIn, bool networkOrder,
                         long /*dataSize*/, Text& dataOut) {
  dataOut.clear();
  const Link* link = nullptr;
  if (const long error = usable(lid, link); error != VXI11_OK) return error;
  if (link->device) return VXI11_NOT_SUPPORTED;
  const std::optional<int> value = docmdValue(dataIn, networkOrder);
  switch (command) {
    case VXI11_CMD_SEND_COMMAND: return vxi11Of(bus_.sendCommand(dataIn));
    case VXI11_CMD_IFC_CONTROL: return vxi11Of(bus_.interfaceClear());
    case VXI11_CMD_REN_CONTROL:
      return value ? vxi11Of(bus_.remoteEnable(*value != 0)) : VXI11_PARAMETER_ERROR;
    case VXI11_CMD_BUS_STATUS: {
      int status = 0;
      if (!value) return VXI11_PARAMETER_ERROR;
      const long error = busStatus(*value, status);
      if (error == VXI11_OK) dataOut = docmdAnswer(status, networkOrder);
      return error;
    }
    case VXI11_CMD_BUS_ADDRESS:
      if (!value) return VXI11_PARAMETER_ERROR;
      return *value == OWN_ADDRESS ? VXI11_OK : VXI11_PARAMETER_ERROR;
    default: return VXI11_NOT_SUPPORTED;
  }
}
